// The dialog models: the texts they choose, what they accept and what they answer.
#include "cmndlg/dialog_models.h"
#include "cmndlg/dialog_texts.h"

#include <gtest/gtest.h>

namespace zev::cmndlg {
namespace {

// Converts to UTF-8 so that failing comparisons print readable text.
std::string U8(std::u16string_view s)
{
    return ToUtf8(s);
}

TEST(CmndlgTexts, NumberedTextsAndPlaceholders)
{
    // Text returns the numbered string, or an empty view for an unknown number such as 999.
    EXPECT_EQ(U8(Text(125)), "tous les fichiers");
    EXPECT_EQ(U8(Text(166)), "Ouvrir l'archive");
    EXPECT_TRUE(Text(999).empty());
    // FormatText fills the placeholders of text 120 in order with the given values.
    EXPECT_EQ(U8(FormatText(120, {u"12", u"hier"})), "Taille : 12\r\nModifié le : hier");
    // Each integer or wide-string placeholder takes the next argument. %ls, with no argument left,
    // becomes empty, and %x is not a placeholder and stays as is.
    EXPECT_EQ(U8(Format(u"%I64u/%lu/%u/%ls/%x", {u"a", u"b", u"c"})), "a/b/c//%x");
    // Text longer than 260 characters is cut to 259, while exactly 260 is kept.
    EXPECT_EQ(CutDialogText(std::u16string(300, u'x')).size(), 259u);
    EXPECT_EQ(CutDialogText(std::u16string(260, u'x')).size(), 260u);
}

TEST(CmndlgPassword, OkRulesInOrder)
{
    // Each row holds the model settings, the typed password and confirmation, then the expected
    // verdict, message number and control to focus.
    struct Case {
        bool confirm, enforce;
        int minimum;
        std::u16string p, c;
        bool accepted;
        std::uint32_t message;
        int focus;
    };
    const Case cases[] = {
        {false, false, 0, u"", u"", false, 126, ctl::kPasswordEdit},
        {true, false, 0, u"", u"", false, 130, ctl::kPasswordEdit},
        {false, true, 8, u"ab", u"", true, 0, 0}, // no minimum without confirmation
        {true, true, 4, u"abc", u"abc", false, 129, ctl::kPasswordEdit},
        {true, false, 4, u"abc", u"abc", true, 0, 0},
        {true, true, 4, u"abcd", u"", false, 127, ctl::kConfirmEdit},
        {true, false, 0, u"Secret", u"secret", false, 128, ctl::kConfirmEdit},
        {true, true, 3, u"été", u"été", true, 0, 0}, // characters, not bytes
        {true, false, 0, u"s", u"s", true, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(U8(c.p) + "|" + U8(c.c));
        const PasswordModel model(u"a.txt", c.confirm, c.enforce, c.minimum);
        const auto check = model.CheckOk(c.p, c.c);
        EXPECT_EQ(check.accepted, c.accepted);
        EXPECT_EQ(check.messageId, c.message);
        EXPECT_EQ(check.focus, c.focus);
        // Message 129 carries the minimum length as a placeholder, so its text is checked
        // separately below, with 6.
        if (!c.accepted && c.message != 129) {
            EXPECT_EQ(check.message, std::u16string(Text(c.message)));
        }
    }
    // An empty item name makes the label fall back to text 125.
    const PasswordModel model(u"", true, true, 6);
    EXPECT_EQ(U8(model.CheckOk(u"abc", u"abc").message),
              "Le mot de passe doit comporter au moins 6 caractères.");
    EXPECT_EQ(U8(model.ItemLabel()), "tous les fichiers");
    EXPECT_TRUE(model.ShowsConfirmation());
    EXPECT_FALSE(PasswordModel(u"x", false, false, 0).ShowsConfirmation());
}

TEST(CmndlgPassword, EndValues)
{
    // End button ids map to the result the caller receives. An unknown id gives 0xFFFFFFFF.
    EXPECT_EQ(PasswordModel::ResultOf(end_id::kOk), 0u);
    EXPECT_EQ(PasswordModel::ResultOf(end_id::kSkip), 1u);
    EXPECT_EQ(PasswordModel::ResultOf(end_id::kSkipAll), 2u);
    EXPECT_EQ(PasswordModel::ResultOf(end_id::kCancel), 4u);
    EXPECT_EQ(PasswordModel::ResultOf(-1), 0xFFFFFFFFu);
}

TEST(CmndlgDisk, PromptsAndOk)
{
    // Part numbers are zero-based: index 0 shows part 1 and index 4 shows #5.
    EXPECT_EQ(DiskModel(0, false).Prompt(), FormatText(131, {u"1", u"1"}));
    EXPECT_EQ(U8(DiskModel(4, false).Prompt()),
              "Insérez la disquette #5 ou entrez l'emplacement de la partie #5 de l'archive.");
    // kLastPart has its own text, 132. With the second flag set, every part gets text 134.
    EXPECT_EQ(DiskModel(DiskModel::kLastPart, false).Prompt(), Text(132));
    EXPECT_EQ(DiskModel(DiskModel::kLastPart, true).Prompt(), Text(134));
    EXPECT_EQ(DiskModel(3, true).Prompt(), Text(134));
    // OK needs at least one character, even a space. Accepted cuts the location to 260 characters.
    EXPECT_FALSE(DiskModel::OkEnabled(u""));
    EXPECT_TRUE(DiskModel::OkEnabled(u" "));
    EXPECT_EQ(DiskModel::Accepted(std::u16string(400, u'a')).size(), 260u);
}

// Builds a stat of size 1234 with the mask cleared. Attributes and the last write time are set
// only when asked, so tests can leave either one unknown.
ZevStat File(std::uint32_t attributes, std::uint64_t time = 0, bool withAttributes = true)
{
    ZevStat s;
    s.SetMask(0);
    if (withAttributes)
        s.SetAttributes(attributes);
    s.SetSize(1234);
    if (time)
        s.SetTime(kTimeLastWrite, ZevTime(time));
    return s;
}

TEST(CmndlgReplace, FolderTextChoice)
{
    struct Case {
        const char *what;
        ZevStat existing, incoming;
        std::uint32_t id;
    };
    const std::uint64_t older = 130000000000000000ull, newer = older + 10000000;
    // The rows give the order of choice: directory over system, system over hidden, hidden over
    // read-only. A newer existing file gives 122 only when both times and the attributes are
    // known.
    const Case cases[] = {
        {"plain", File(attr::kArchive), File(0), 117},
        {"folder wins over system", File(attr::kDirectory | attr::kSystem), File(0), 118},
        {"system", File(attr::kSystem | attr::kHidden), File(0), 124},
        {"hidden wins over read-only", File(attr::kHidden | attr::kReadOnly), File(0), 119},
        {"read-only", File(attr::kReadOnly), File(0), 123},
        {"existing newer", File(0, newer), File(0, older), 122},
        {"existing older", File(0, older), File(0, newer), 117},
        {"time unknown", File(0, newer), File(0), 117},
        {"attributes unknown", File(attr::kHidden, newer, false), File(0, older), 117},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ReplaceModel model(u"/home/u/out/a.txt", c.existing, c.incoming, 1);
        EXPECT_EQ(model.FolderTextId(), c.id);
        // The path's parent folder is passed as the single placeholder.
        EXPECT_EQ(model.FolderText(), FormatText(c.id, {u"/home/u/out"}));
        EXPECT_EQ(U8(model.ItemName()), "a.txt");
    }
    // A file at the root and a bare name with no folder both report '/' as the folder.
    EXPECT_EQ(U8(ReplaceModel(u"/a.txt", File(0), File(0), 1).FolderText()),
              "Le dossier de destination '/' contient déjà un fichier nommé :");
    EXPECT_EQ(U8(ReplaceModel(u"a.txt", File(0), File(0), 1).FolderText()),
              "Le dossier de destination '/' contient déjà un fichier nommé :");
}

TEST(CmndlgReplace, QuestionsAndInfo)
{
    const ZevStat file = File(0), folder = File(attr::kDirectory);
    struct Case {
        const ZevStat &existing, &incoming;
        std::uint32_t question, complement, renameQuestion, renameComplement;
    };
    // The question and complement depend on which side is a folder. Rename mode swaps in another
    // set of texts.
    const Case cases[] = {
        {file, file, 101, 104, 108, 110},
        {file, folder, 101, 106, 109, 111},
        {folder, file, 102, 105, 108, 110},
        {folder, folder, 103, 107, 109, 111},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.question * 1000 + c.complement);
        ReplaceModel model(u"/x/d/b", c.existing, c.incoming, 1);
        EXPECT_EQ(model.Question(), Text(c.question));
        EXPECT_EQ(model.Complement(), Text(c.complement));
        EXPECT_EQ(model.Title(), Text(116));
        EXPECT_EQ(model.RenameButton(), Text(112));
        // Toggling twice restores the first texts, so the mode is a plain flip.
        model.ToggleRenameMode();
        EXPECT_EQ(model.Question(), Text(c.renameQuestion));
        EXPECT_EQ(model.Complement(), Text(c.renameComplement));
        EXPECT_EQ(model.Title(), Text(115));
        EXPECT_EQ(model.RenameButton(), Text(113));
        model.ToggleRenameMode();
        EXPECT_EQ(model.Question(), Text(c.question));
    }
    ZevStat unknown;
    unknown.SetMask(0);
    unknown.SetAttributes(0);
    // Mask 0 leaves size and time unknown. An incoming directory gets no size line at all.
    const ReplaceModel model(u"/x/b", unknown, File(attr::kDirectory, 0), 1);
    EXPECT_EQ(U8(model.ExistingInfo()), "Taille : (inconnu)\r\nModifié le : (inconnu)");
    EXPECT_EQ(U8(model.IncomingInfo()), "Modifié le : (inconnu)");
    EXPECT_EQ(U8(ReplaceModel(u"/x/b", File(0), File(0), 1).ExistingInfo()).substr(0, 15),
              "Taille : 1234\r\n");
}

TEST(CmndlgReplace, RenameRules)
{
    ReplaceModel model(u"/out/dir/Report.txt", File(0), File(0), 1);
    model.ToggleRenameMode();
    struct Case {
        std::u16string typed;
        bool ok;
    };
    const Case cases[] = {
        {u"   ", false},          {u"", false},           {u".hidden", false},
        {u"a:b", false},          {u"a*b", false},        {u"a/b", false},
        {u"a\\b", false},         {u"a?b", false},        {u"a\"b", false},
        {u"a<b", false},          {u"a|b", false},        {u"report.TXT", false}, // same name
        {u" Report.txt ", false}, {u"Report2.txt", true}, {u"  new  ", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(U8(c.typed));
        EXPECT_EQ(model.RenameAcceptable(c.typed), c.ok);
    }
    // NewName trims the surrounding spaces and places the name in the original folder.
    EXPECT_EQ(U8(model.NewName(u"  new.txt ")), "/out/dir/new.txt");

    // A folder added to an archive (action 0) arrives with its '/' and gets it back.
    ReplaceModel folder(u"docs/old/", File(attr::kDirectory), File(attr::kDirectory), 0);
    EXPECT_EQ(U8(folder.ItemName()), "old");
    EXPECT_EQ(U8(folder.FolderText()),
              "Le dossier de destination 'docs' contient déjà un dossier nommé :");
    EXPECT_EQ(U8(folder.NewName(u"new")), "docs/new/");
    // While extracting (action 1) the new name gets no '/'.
    ReplaceModel extracted(u"/out/old", File(attr::kDirectory), File(attr::kDirectory), 1);
    EXPECT_EQ(U8(extracted.NewName(u"new")), "/out/new");
}

TEST(CmndlgAbout, FlagsAndRichText)
{
    // 0 turns all three options off, and 7 turns all three on.
    const AboutLayout none = AboutLayoutOf(0), all = AboutLayoutOf(7);
    EXPECT_FALSE(none.flatText || none.licenceButton || none.checkButton);
    EXPECT_TRUE(all.flatText && all.licenceButton && all.checkButton);
    EXPECT_EQ(U8(AboutPlainText("Brevant 1.0")), "Brevant 1.0");
    // Rich text becomes plain text. The font table is dropped, \par becomes a newline, \'e9
    // becomes é, and escaped braces stay as braces.
    EXPECT_EQ(U8(AboutPlainText("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Brevant\\par "
                                "\\'e9t\\'e9 \\{x\\}\\par}")),
              "Brevant\nété {x}");
    // Malformed rich text ends without reading past its end.
    EXPECT_EQ(U8(AboutPlainText("{\\rtf1 a\\'e")), "a");
}

TEST(CmndlgAbout, VersionMessages)
{
    struct Case {
        std::uint32_t result, text, caption;
    };
    // e(n) is n minus 256 in unsigned arithmetic, so it wraps: e(0) is 0xFFFFFF00.
    const auto e = [](std::uint32_t code) { return code - 256u; };
    // Only results 0 and 3 get their own captions, and all the others share 161. Among the wrapped
    // codes, 1, 3, 16 and 24 share 155; 64, 69 and 71 share 157; 70 differs.
    const Case cases[] = {
        {0, 163, 162},     {3, 165, 164},     {4, 154, 161},     {e(0), 154, 161},
        {e(1), 155, 161},  {e(3), 155, 161},  {e(16), 155, 161}, {e(24), 155, 161},
        {e(32), 156, 161}, {e(36), 156, 161}, {e(64), 157, 161}, {e(69), 157, 161},
        {e(71), 157, 161}, {e(70), 158, 161}, {e(72), 159, 161}, {e(80), 160, 161},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        const VersionMessage m = VersionMessageFor(c.result);
        EXPECT_EQ(m.textId, c.text);
        EXPECT_EQ(m.captionId, c.caption);
        // Only result 0 offers the page.
        EXPECT_EQ(m.offersPage, c.result == 0);
    }
}

TEST(CmndlgAbout, OnlyWebAddressesAreOpened)
{
    // Only http and https with something after the scheme are accepted, in any letter case. Other
    // schemes and plain paths are refused.
    EXPECT_TRUE(IsWebAddress(u"http://example.test/new"));
    EXPECT_TRUE(IsWebAddress(u"HTTPS://example.test/"));
    EXPECT_FALSE(IsWebAddress(u"file:///etc/passwd"));
    EXPECT_FALSE(IsWebAddress(u"/usr/bin/xterm"));
    EXPECT_FALSE(IsWebAddress(u"http://"));
    EXPECT_FALSE(IsWebAddress(u"javascript:alert(1)"));
}

TEST(CmndlgHelp, Target)
{
    // A null or empty help file gives no target.
    EXPECT_EQ(HelpTarget(nullptr, 5, "/opt/b/bin"), "");
    EXPECT_EQ(HelpTarget("", 5, "/opt/b/bin"), "");
    // Here the help path itself is the target, with the topic number after '#'.
    EXPECT_EQ(HelpTarget("/doc/page.html", 42, ""), "/doc/page.html#42");
    // Not found anywhere: next to the help file.
    EXPECT_EQ(HelpTarget("/nowhere/bin/brevant.chm", 7, "/nowhere2/bin"),
              "/nowhere/bin/share/brevant/help/index.html#7");
    // The page shipped with the sources is found from the folder above it.
    const std::string source = ZEV_SOURCE_DIR;
    // ZEV_SOURCE_DIR names the source tree. A .chm there maps to the shipped index page, with the
    // topic after '#'.
    EXPECT_EQ(HelpTarget((source + "/brevant.chm").c_str(), 3, ""),
              source + "/share/brevant/help/index.html#3");
}

} // namespace
} // namespace zev::cmndlg
