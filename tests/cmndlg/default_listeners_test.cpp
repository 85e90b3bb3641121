// The default listeners: installation on a context and the answers they give the engine.
#include "cmndlg/cmndlg.h"
#include "cmndlg/default_listeners.h"
#include "dialogs_test_env.h"

#include <gtest/gtest.h>

namespace zev::cmndlg {
namespace {

using test::BufferString;
using test::FakeContext;
using test::FakeDialogs;

// Copies the string's bytes, counted by size, into a buffer, which is the form the password calls
// take.
ZevBuffer Bytes(const std::string &s)
{
    ZevBuffer b;
    b.Assign(s.data(), static_cast<std::uint32_t>(s.size()));
    return b;
}

TEST(CmndlgDefaultListeners, InstallKeepAndRemove)
{
    auto context = ZevMake<FakeContext>();
    // The caller's own password listener stays and gets no default.
    FakeDialogs dialogs;
    // A password listener the caller set beforehand must survive both installing and removing the
    // defaults.
    auto own = ZevMake<ZevCmnPasswordListener>(DialogOwner{}, dialogs);
    context->SetPasswordListener(own.get());
    // 0 is success. Only the listener slots that are still empty get a default.
    EXPECT_EQ(zevSetDefaultListeners(context.get(), nullptr, 1, 2, 3, "help.chm"), 0u);
    ZevPtr<ZevPasswordListener> password;
    ZevPtr<ZevItemFilterListener> filter;
    ZevPtr<ZevSplitArchiveListener> split;
    context->GetPasswordListener(password);
    context->GetItemFilterListener(filter);
    context->GetSplitArchiveListener(split);
    EXPECT_EQ(password.get(), own.get());
    ASSERT_TRUE(filter);
    ASSERT_TRUE(split);
    // Only the two defaults actually installed are recorded as named objects, so nothing is
    // recorded under the password listener's name.
    EXPECT_EQ(context->NamedCount(), 2u);
    ZevPtr<ZevObject> named;
    context->GetNamedObject(named, u"ZevCmnPasswordListener");
    EXPECT_FALSE(named);
    context->GetNamedObject(named, u"ZevCmnItemFilterListener");
    // The filter listener is recorded under its class name, and it is the same object as the one
    // in the context's slot.
    EXPECT_EQ(named.get(), static_cast<ZevObject *>(filter.get()));
    // The default listeners answer no identifier.
    EXPECT_EQ(filter->QueryInterface(ZevItemFilterListener::kInterfaceId), nullptr);
    // No default password listener: no preset.
    EXPECT_EQ(zevSetDefaultListenerPassword(context.get(), Bytes("pw")), 4u);
    // Installing again changes nothing.
    EXPECT_EQ(zevSetDefaultListeners(context.get(), nullptr, 1, 2, 3, nullptr), 0u);
    // A second install finds its own listeners already in place and keeps the same objects instead
    // of replacing them.
    ZevPtr<ZevItemFilterListener> again;
    context->GetItemFilterListener(again);
    EXPECT_EQ(again.get(), filter.get());

    // Removal takes out only what the defaults installed. The caller's password listener stays,
    // the other slots are cleared, and the named records go.
    EXPECT_EQ(zevRemoveDefaultListeners(context.get()), 0u);
    context->GetPasswordListener(password);
    context->GetItemFilterListener(filter);
    context->GetSplitArchiveListener(split);
    EXPECT_EQ(password.get(), own.get());
    EXPECT_FALSE(filter);
    EXPECT_FALSE(split);
    EXPECT_EQ(context->NamedCount(), 0u);
}

TEST(CmndlgDefaultListeners, PresetPasswordAndWrongObject)
{
    auto context = ZevMake<FakeContext>();
    // With every slot empty, a default password listener is installed as well, so a preset
    // password can be stored on it.
    ASSERT_EQ(zevSetDefaultListeners(context.get(), nullptr, 0, 0, 0, nullptr), 0u);
    EXPECT_EQ(zevSetDefaultListenerPassword(context.get(), Bytes("preset")), 0u);
    ZevPtr<ZevPasswordListener> listener;
    context->GetPasswordListener(listener);
    ZevBuffer out;
    // Offered for the first item without a prompt (a prompt would fail: no terminal input).
    EXPECT_EQ(listener->GetPassword(nullptr, u"a", 0, 0, 0, out, nullptr), 0);
    EXPECT_EQ(BufferString(out), "preset");
    // Removed so that the name can be filled with an object of the wrong type below.
    zevRemoveDefaultListeners(context.get());

    // Something else recorded under the name is an error.
    FakeDialogs dialogs;
    auto other = ZevMake<ZevCmnItemFilterListener>(DialogOwner{}, dialogs);
    ZevPtr<ZevObject> previous;
    // An item filter listener is recorded under the password listener's name.
    context->SetNamedObject(previous, u"ZevCmnPasswordListener", other.get());
    try {
        zevSetDefaultListenerPassword(context.get(), Bytes("x"));
        FAIL() << "no exception";
    } catch (const ZevException &e) {
        // This mismatch throws kNullObject instead of returning a code, while a null context just
        // returns 4.
        EXPECT_EQ(e.code, err::kNullObject);
    }
    EXPECT_EQ(zevSetDefaultListenerPassword(nullptr, Bytes("x")), 4u);
}

class CmndlgPasswordListener : public ::testing::Test {
protected:
    // Each test gets a fresh listener driven by FakeDialogs, whose scripted answers stand for the
    // user's choices.
    FakeDialogs dialogs;
    ZevPtr<ZevCmnPasswordListener> listener =
        ZevMake<ZevCmnPasswordListener>(DialogOwner{}, dialogs);
    ZevBuffer out;
    // out is freed first so that a skipped answer can be seen to leave it empty. attempt counts
    // failed tries for the item. With kPurposeEncrypt, the prompt asks for confirmation, as
    // lastConfirm shows.
    std::int32_t Ask(std::int32_t attempt, std::int32_t purpose = 0)
    {
        out.Free();
        return listener->GetPassword(nullptr, u"item", purpose, 0, attempt, out, nullptr);
    }
};

TEST_F(CmndlgPasswordListener, OnePasswordServesUntilItFails)
{
    // Each pair is an end value and a typed password. The end values follow
    // PasswordModel::ResultOf: 0 OK, 1 skip, 2 skip all, 4 cancel.
    dialogs.passwords = {{0, "one"}, {0, "two"}};
    EXPECT_EQ(Ask(0), 0);
    EXPECT_EQ(BufferString(out), "one");
    EXPECT_EQ(dialogs.passwordPrompts, 1);
    EXPECT_FALSE(dialogs.lastConfirm);
    EXPECT_EQ(Ask(0), 0); // the next item: no prompt
    EXPECT_EQ(BufferString(out), "one");
    EXPECT_EQ(dialogs.passwordPrompts, 1);
    EXPECT_EQ(Ask(1), 0); // wrong for this item: prompt again
    EXPECT_EQ(BufferString(out), "two");
    EXPECT_EQ(dialogs.passwordPrompts, 2);
    EXPECT_EQ(Ask(3), kAnswerSkip); // third failure: give up on the item
    EXPECT_EQ(dialogs.passwordPrompts, 2);
    EXPECT_EQ(Ask(2), 0); // given up: the stored password without a prompt
    EXPECT_EQ(BufferString(out), "two");
    EXPECT_EQ(dialogs.passwordPrompts, 2);
}

TEST_F(CmndlgPasswordListener, SkipSkipAllAndCancel)
{
    // The first answer is 1 (skip), then 0 (OK) with "p".
    dialogs.passwords = {{1, ""}, {0, "p"}};
    EXPECT_EQ(Ask(0, ZevPasswordListener::kPurposeEncrypt), kAnswerSkip);
    EXPECT_TRUE(dialogs.lastConfirm);
    EXPECT_TRUE(out.Empty());
    EXPECT_EQ(Ask(1), 0); // "Ignorer" skipped one item only; given up returns the stored (empty)
    EXPECT_EQ(dialogs.passwordPrompts, 1);
    EXPECT_EQ(Ask(0), 0);
    EXPECT_EQ(dialogs.passwordPrompts, 2);

    // 2 is skip all. After it, every question to this listener is answered kAnswerSkip without a
    // prompt, so the count stays at 3.
    dialogs.passwords = {{2, ""}};
    EXPECT_EQ(Ask(1), kAnswerSkip); // wrong password, then "Ignorer tout"
    EXPECT_EQ(Ask(0), kAnswerSkip); // no more prompts in this operation
    EXPECT_EQ(Ask(1), kAnswerSkip);
    EXPECT_EQ(dialogs.passwordPrompts, 3);

    // A new listener is needed because the old one is still in its skip-all state.
    listener = ZevMake<ZevCmnPasswordListener>(DialogOwner{}, dialogs);
    // After cancel (4), the listener answers kAnswerCancel to every later question.
    dialogs.passwords = {{4, ""}};
    dialogs.passwordPrompts = 0;
    EXPECT_EQ(Ask(0), kAnswerCancel);
    EXPECT_EQ(Ask(0), kAnswerCancel); // cancelled: no second prompt
    EXPECT_EQ(dialogs.passwordPrompts, 1);
}

TEST(CmndlgItemFilterListener, RememberedAnswers)
{
    FakeDialogs dialogs;
    ZevStat a, b;
    ZevString newName(u"stale");
    auto listener = ZevMake<ZevCmnItemFilterListener>(DialogOwner{}, dialogs);
    // ConfirmReplace receives the destination path, both stats and action 1. It writes a new name
    // into newName only when the user renames.
    auto ask = [&] { return listener->ConfirmReplace(nullptr, u"/o/a", a, b, 1, newName); };

    // These are the scripted replace answers, in order. The asserts below show 5 as continue, 7 as
    // no, 9 as rename to renameTo, and 6 as always.
    dialogs.replaces = {5, 7, 9, 6};
    dialogs.renameTo = u"/o/b";
    EXPECT_EQ(ask(), kAnswerContinue);
    EXPECT_TRUE(newName.Empty()); // cleared before each question
    EXPECT_EQ(ask(), kAnswerNo);  // "Non" or closed: skip, not cancel
    EXPECT_EQ(ask(), kAnswerContinue);
    EXPECT_EQ(newName.Utf8(), "/o/b");
    EXPECT_EQ(ask(), kAnswerContinue); // "Toujours"
    // Always is remembered: five questions cost only four prompts.
    EXPECT_EQ(ask(), kAnswerContinue);
    EXPECT_EQ(dialogs.replacePrompts, 4);
    // Filter answers 0, letting the item through.
    EXPECT_EQ(listener->Filter(nullptr, u"x", a, 1), 0);

    listener = ZevMake<ZevCmnItemFilterListener>(DialogOwner{}, dialogs);
    dialogs.replaces = {8};
    EXPECT_EQ(ask(), kAnswerNo); // "Jamais"
    EXPECT_EQ(ask(), kAnswerNo);
    // Never is also remembered, so only one more prompt is shown, five in all.
    EXPECT_EQ(dialogs.replacePrompts, 5);

    listener = ZevMake<ZevCmnItemFilterListener>(DialogOwner{}, dialogs);
    dialogs.replaces = {4};
    EXPECT_EQ(ask(), kAnswerCancel);
    EXPECT_EQ(ask(), kAnswerCancel);
    // After cancel, Filter also answers kAnswerCancel, so no further item passes.
    EXPECT_EQ(listener->Filter(nullptr, u"x", a, 1), kAnswerCancel);
    EXPECT_EQ(dialogs.replacePrompts, 6);
}

TEST(CmndlgSplitArchiveListener, Answers)
{
    FakeDialogs dialogs;
    auto listener = ZevMake<ZevCmnSplitArchiveListener>(DialogOwner{}, dialogs);
    ZevString location(u"/media/disk1/a.z01");
    // These are the disk dialog answers: 0 accepts the location and 3 cancels.
    dialogs.disks = {0, 3};
    EXPECT_EQ(listener->AskForVolume(1, false, u"a.zip", location), 0);
    // The accepted location is written back into location.
    EXPECT_EQ(location.Utf8(), "/media/disk2/a.z02");
    EXPECT_EQ(listener->AskForVolume(2, false, u"a.zip", location), kAnswerCancel);
    // Disk events and disk reuse questions are both answered kAnswerSkip.
    EXPECT_EQ(listener->OnDiskEvent(1), kAnswerSkip);
    EXPECT_EQ(listener->AskReuseDisk(1, 2), kAnswerSkip);
}

} // namespace
} // namespace zev::cmndlg
