// The archive context: listeners, named objects and notification order.
#include "engine/archive_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zev {
namespace {

// Records every call and answers from a script.
class ScriptedProgress final : public ZevImpl<ZevProgressListener> {
public:
    // Every call is appended to a shared log tagged with this listener's name, so the order across
    // several listeners can be checked; each call returns the fixed answer.
    ScriptedProgress(std::vector<std::string> *log, std::string name, std::int32_t answer)
        : m_log(log), m_name(std::move(name)), m_answer(answer)
    {
    }
    std::int32_t OnBegin(ZevObject *, ZevObject *, std::int32_t op, const char16_t *,
                         std::uint64_t total) override
    {
        m_log->push_back(m_name + ".begin " + std::to_string(op) + " " + std::to_string(total));
        return m_answer;
    }
    std::int32_t OnProgress(ZevObject *, ZevObject *, std::int32_t op, const char16_t *,
                            std::uint64_t done, std::uint64_t) override
    {
        m_log->push_back(m_name + ".progress " + std::to_string(op) + " " + std::to_string(done));
        return m_answer;
    }
    std::int32_t OnEnd(ZevObject *, ZevObject *, std::int32_t op, const char16_t *,
                       std::int32_t result) override
    {
        m_log->push_back(m_name + ".end " + std::to_string(op) + " " + std::to_string(result));
        return m_answer;
    }

private:
    std::vector<std::string> *m_log;
    std::string m_name;
    std::int32_t m_answer;
};

// Returns 0 from both methods; the tests use it only as an object whose references the context
// holds.
class NullFilter final : public ZevImpl<ZevItemFilterListener> {
public:
    std::int32_t Filter(ZevObject *, const char16_t *, const ZevStat &, std::int32_t) override
    {
        return 0;
    }
    std::int32_t ConfirmReplace(ZevObject *, const char16_t *, const ZevStat &, const ZevStat &,
                                std::int32_t, ZevString &) override
    {
        return 0;
    }
};

ZevPtr<ZevArchiveContext> makeContext()
{
    auto root = CreateRootObject(0, u"test");
    return CreateArchiveContext(root.get());
}

TEST(ArchiveContext, CreationNeedsARootObject)
{
    // Null is rejected, and so is a context used as the root.
    EXPECT_THROW(CreateArchiveContext(nullptr), ZevException);
    auto context = makeContext();
    EXPECT_THROW(CreateArchiveContext(context.get()), ZevException);
    EXPECT_EQ(context->QueryInterface(101), context.get());
    // Id 101 gives the context itself, 30 is answered by the owning root, and 24 gives nothing
    // while no item filter is set.
    EXPECT_NE(context->QueryInterface(30), nullptr) << "the owner answers through the context";
    EXPECT_EQ(context->QueryInterface(24), nullptr);
}

TEST(ArchiveContext, NotificationsReachEveryListenerInOrder)
{
    auto context = makeContext();
    EXPECT_EQ(context->NotifyBegin(nullptr, nullptr, 12, nullptr, 3), 0) << "no listeners";

    std::vector<std::string> log;
    context->AddProgressListener(ZevMake<ScriptedProgress>(&log, "a", 4).get());
    context->AddProgressListener(ZevMake<ScriptedProgress>(&log, "b", 0).get());
    // Two listeners answering 4 and 0 make the call return 4, the first listener's answer.
    EXPECT_EQ(context->NotifyBegin(nullptr, nullptr, 12, nullptr, 3), 4);
    EXPECT_EQ(context->NotifyProgress(nullptr, nullptr, 12, nullptr, 1, 3), 4);
    EXPECT_EQ(context->NotifyEvent(nullptr, nullptr, 18, nullptr, 1002), 4);
    // Begin and progress reach each listener in turn, while an event reaches each listener as a
    // begin with total 0 followed by an end carrying the event code.
    const std::vector<std::string> expected = {
        "a.begin 12 3", "b.begin 12 3",  "a.progress 12 1", "b.progress 12 1",
        "a.begin 18 0", "a.end 18 1002", "b.begin 18 0",    "b.end 18 1002",
    };
    EXPECT_EQ(log, expected);
    // CheckCancel throws for 4 and returns any other value unchanged, as with 3.
    EXPECT_THROW(CheckCancel(4), ZevException);
    EXPECT_EQ(CheckCancel(3), 3);
}

TEST(ArchiveContext, ListenerListOperations)
{
    auto context = makeContext();
    std::vector<std::string> log;
    auto first = ZevMake<ScriptedProgress>(&log, "a", 0);
    auto second = ZevMake<ScriptedProgress>(&log, "b", 0);
    context->AddProgressListener(first.get());
    context->AddProgressListener(second.get());
    // Adding the same listener again creates a second entry, so the count is 3.
    context->AddProgressListener(first.get());
    EXPECT_EQ(context->GetProgressListenerCount(), 3u);
    // Only the first equal entry goes, leaving second then first; index 2 then equals the count
    // and throws.
    context->RemoveProgressListener(first.get());
    ZevPtr<ZevProgressListener> at;
    context->GetProgressListener(at, 0);
    EXPECT_EQ(at.get(), second.get()) << "the first equal entry is removed";
    EXPECT_THROW(context->GetProgressListener(at, 2), ZevException) << "index equal to the count";
    context->RemoveProgressListener(second.get());
    context->RemoveProgressListener(second.get()); // absent: nothing
    EXPECT_EQ(context->GetProgressListenerCount(), 1u);
    context->RemoveAllProgressListeners();
    EXPECT_EQ(context->GetProgressListenerCount(), 0u);
}

TEST(ArchiveContext, SingleListenersAndNamedObjects)
{
    auto context = makeContext();
    {
        auto filter = ZevMake<NullFilter>();
        // The filter's only local reference ends with the block, yet the context still returns it,
        // so the context holds its own reference.
        context->SetItemFilterListener(filter.get());
    }
    ZevPtr<ZevItemFilterListener> held;
    context->GetItemFilterListener(held);
    ASSERT_TRUE(held);
    context->SetItemFilterListener(held.get()); // the same again stays alive
    EXPECT_EQ(context->QueryInterface(24), held.get());
    held.reset();
    context->GetItemFilterListener(held);
    EXPECT_TRUE(held);

    auto named = ZevMake<NullFilter>();
    ZevPtr<ZevObject> previous;
    // The previous object under the name comes back through the first argument; setting nullptr
    // removes the entry.
    context->SetNamedObject(previous, u"zev_PwdCache", named.get());
    EXPECT_FALSE(previous);
    ZevPtr<ZevObject> found;
    context->GetNamedObject(found, u"zev_PwdCache");
    EXPECT_EQ(found.get(), static_cast<ZevObject *>(named.get()));
    context->SetNamedObject(previous, u"zev_PwdCache", nullptr);
    EXPECT_EQ(previous.get(), static_cast<ZevObject *>(named.get()));
    context->GetNamedObject(found, u"zev_PwdCache");
    EXPECT_FALSE(found);

    int scope = 0;
    // Scoped named objects are keyed by the scope pointer as well as the name, so the same name
    // under another address finds nothing.
    context->SetScopedNamedObject(previous, &scope, u"LinkExtractMap", named.get());
    context->GetScopedNamedObject(found, &scope, u"LinkExtractMap");
    EXPECT_TRUE(found);
    context->GetScopedNamedObject(found, &previous, u"LinkExtractMap");
    EXPECT_FALSE(found) << "another scope";
}

TEST(MethodOperationText, Names)
{
    // Method 8 and method 0 map to fixed texts; 10 gives its own text with true, and the unknown
    // method 77 falls back to the generic text.
    EXPECT_EQ(std::u16string_view(MethodOperationText(8, false)), u"Inflating");
    EXPECT_EQ(std::u16string_view(MethodOperationText(0, false)), u"Déstockage");
    EXPECT_EQ(std::u16string_view(MethodOperationText(10, true)), u"Drevo Imploding");
    EXPECT_EQ(std::u16string_view(MethodOperationText(77, true)), u"Compression");
}

} // namespace
} // namespace zev
