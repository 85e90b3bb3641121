// Brevant's string table.
#include "shell/brevant_texts.h"

#include "foundation/number_format.h"
#include "foundation/utf16_string.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace zev::shell {

namespace {

// Each entry pairs an id with a view of a string literal or of the static label array. Both live
// for the whole program, so views returned by ShellText never dangle.
struct Entry {
    // Ids are unique and ascending; the binary search in ShellText depends on that order, so a new
    // entry must go in its sorted place.
    std::uint32_t id;
    // A view can hold embedded NULs, as the toolbar entry does: its length comes from the array
    // size minus the final terminator, not from scanning for the first NUL, which would keep only
    // the first label.
    std::u16string_view text;
};

// The viewer's toolbar labels, one per button, separated by NULs.
constexpr char16_t kToolbarLabels[] =
    u"D\u00e9compresser\0Ouvrir\0Supprimer\0Vers_le_haut\0Pr\u00e9c\u00e9dent";

// Sorted by number (checked by a test through ShellText's lookup of every entry).
// clang-format off
constexpr std::array kTexts = {
    Entry{101, u"Parcourir le dossier"},
    Entry{102, u"Des informations d'authenticit\u00e9 non valides ont \u00e9t\u00e9 d\u00e9tect\u00e9es. Visitez le site https://brevant.example.org pour plus d'informations sur l'authentification et les signatures num\u00e9riques."},
    Entry{103, u"Vous devez entrer le mot de passe deux fois."},
    Entry{104, u"La politique de s\u00e9curit\u00e9 actuelle requiert un mot de passe de %u-caract\u00e8res minimum.\nSi vous oubliez votre mot de passe, il vous sera impossible d'acc\u00e9der \u00e0 nouveau \u00e0 ce fichier.\n"},
    Entry{105, u"Les mots de passe que vous avez entr\u00e9s ne correspondent pas. Vous devez entrer le m\u00eame mot de passe deux fois."},
    Entry{106, u"Vous n'avez pas entr\u00e9 de mot de passe. Voulez-vous compresser les fichiers sans les crypter ?"},
    Entry{107, u"Vous devez entrer un mot de passe. Si vous ne voulez pas crypter ces fichiers, laissez les champs du mot de passe vides, puis appuyez sur Terminer."},
    Entry{108, u"Entrez le nom du fichier que vous voulez d\u00e9compresser."},
    Entry{109, u"&Quel fichier voulez-vous d\u00e9compresser ?"},
    Entry{110, std::u16string_view(kToolbarLabels, std::size(kToolbarLabels) - 1)},
    Entry{111, u"L'extraction aura pour effet de d\u00e9compresser les fichiers dans le dossier que vous sp\u00e9cifiez ci-dessous."},
    Entry{112, u"&S\u00e9lectionner un emplacement pour vos fichiers."},
    Entry{113, u"L'archive que vous avez sp\u00e9cifi\u00e9e est soit manquante, soit dans un format non support\u00e9"},
    Entry{114, u"Vous devez entrer le nom d'une archive."},
    Entry{115, u"Vous devez entrer le nom d'un dossier."},
    Entry{116, u"Choisissez un fichier .ZIP \u00e0 ouvrir"},
    Entry{117, u"Un erreur est survenue lors du chargement de l'archive."},
    Entry{119, u"&Suivant >"},
    Entry{120, u"&Terminer"},
    Entry{121, u"Le fichier .ZIP a \u00e9t\u00e9 cr\u00e9\u00e9"},
    Entry{122, u"Le fichier .ZIP n'a pas \u00e9t\u00e9 cr\u00e9\u00e9"},
    Entry{123, u"La d\u00e9compression s'est termin\u00e9e correctement"},
    Entry{124, u"La d\u00e9compression a \u00e9chou\u00e9"},
    Entry{125, u"Il y a eu des avertissements durant la cr\u00e9ation du fichier .ZIP."},
    Entry{126, u"Il y a eu des avertissements durant la d\u00e9compression des fichiers."},
    Entry{127, u"%I64u fichier(s) ou dossier(s) compress\u00e9s"},
    Entry{128, u"%I64u fichier(s) ou dossier(s) d\u00e9compress\u00e9s"},
    Entry{129, u"Votre fichier se trouve dans :"},
    Entry{130, u"Vos fichiers se trouvent dans :"},
    Entry{131, u"&Ouvrir ce dossier"},
    Entry{132, u"&Ouvrir ce dossier et afficher les fichiers d\u00e9compress\u00e9s"},
    Entry{133, u"Aucune authentification d\u00e9tect\u00e9e. Visitez le site https://brevant.example.org pour plus d'informations sur l'authentification et les signatures num\u00e9riques."},
    Entry{134, u"Authentification valide d\u00e9tect\u00e9e. Visitez https://brevant.example.org pour plus d'informations sur l'authentification et les signatures num\u00e9riques."},
    Entry{136, u"Vous devez sp\u00e9cifier le nom d'un dossier, pas celui d'un fichier."},
    Entry{137, u"Erreur interne survenue pendant la configuration du mot de passe. Les fichiers ne seront pas crypt\u00e9s."},
    Entry{138, u"Afficheur de fichier .zip"},
    Entry{142, u"D\u00e9compresser fichier(s)"},
    Entry{143, u"Ouvrir le fichier s\u00e9lectionn\u00e9"},
    Entry{144, u"Supprimer la s\u00e9lection"},
    Entry{145, u"Monter d'un niveau dans l'arborescence"},
    Entry{146, u"Revenir au r\u00e9pertoire pr\u00e9c\u00e9dent"},
    Entry{147, u"L'op\u00e9ration ne s'est pas termin\u00e9e correctement."},
    Entry{148, u"Un probl\u00e8me est survenu durant cette op\u00e9ration. Veuillez r\u00e9essayer."},
    Entry{6000, u"Qarvex\u00ae Reader"},
    Entry{6002, u"Qarvex\u00ae Reader - S\u00e9lectionnez un fichier \u00e0 d\u00e9compresser"},
    Entry{6003, u"Qarvex\u00ae Reader - S\u00e9lectionnez un dossier de destination"},
    Entry{6004, u"Qarvex\u00ae Reader a rencontr\u00e9 une erreur dans les options de la ligne de commande."},
    Entry{6005, u"Qarvex\u00ae Reader a rencontr\u00e9 une erreur interne lors de la lecture des fichiers \u00e0 compresser."},
    Entry{6006, u"\u00c0 propos de Qarvex\u00ae Reader"},
    Entry{6007, u"Qarvex\u00ae Reader - R\u00e9sum\u00e9"},
    Entry{6900, u"Cette fonction n'est pas disponible dans cette version de Qarvex\u00ae Reader."},
    Entry{6901, u"Aucun affichage ne r\u00e9pond (%ls) : Brevant continue dans le terminal."},
    Entry{6902, u"Aucun affichage ne r\u00e9pond (%ls) : les fen\u00eatres de Brevant ne peuvent pas s'ouvrir (BREVANT_UI=qt)."},
    Entry{6903, u"\u00c9l\u00e9ments en \u00e9chec :"},
    Entry{6904, u"et %I64u autre(s)"},
    Entry{6905, u"Erreur %u"},
    Entry{6906, u"La liste de fichiers %ls ne peut pas \u00eatre lue : rien n'a \u00e9t\u00e9 compress\u00e9."},
    Entry{6907, u"La liste de fichiers %ls ne nomme aucun fichier : rien n'a \u00e9t\u00e9 compress\u00e9."},
    Entry{6908, u"La liste de fichiers %ls est tronqu\u00e9e (enregistrement incomplet \u00e0 l'octet %I64u) : rien n'a \u00e9t\u00e9 compress\u00e9."},
    Entry{6909, u"La liste de fichiers %ls est endommag\u00e9e (enregistrement non valide \u00e0 l'octet %I64u) : rien n'a \u00e9t\u00e9 compress\u00e9."},
    // Reasons of failure: 10000 + the engine's error code.
    Entry{10004, u"Op\u00e9ration annul\u00e9e"},
    Entry{10006, u"Mot de passe incorrect"},
    Entry{10011, u"Aucun mot de passe donn\u00e9"},
    Entry{10100, u"Conversion de nom impossible"},
    Entry{10101, u"M\u00e9moire insuffisante"},
    Entry{10103, u"Chiffrement fort non pris en charge"},
    Entry{10107, u"Nom impossible \u00e0 repr\u00e9senter"},
    Entry{10109, u"Erreur inattendue"},
    Entry{10201, u"Flux non ouvert"},
    Entry{10202, u"\u00c9criture incompl\u00e8te (disque plein ?)"},
    Entry{10203, u"Partie de l'archive introuvable"},
    Entry{10206, u"D\u00e9placement impossible dans le fichier"},
    Entry{10300, u"Erreur du syst\u00e8me de fichiers"},
    Entry{10301, u"Existe d\u00e9j\u00e0"},
    Entry{10302, u"Fichier introuvable"},
    Entry{10303, u"Dossier introuvable"},
    Entry{10304, u"D\u00e9placement impossible dans le fichier"},
    Entry{10305, u"Erreur de lecture"},
    Entry{10306, u"Erreur d'\u00e9criture (disque plein ?)"},
    Entry{10307, u"Acc\u00e8s refus\u00e9"},
    Entry{10308, u"Fichier en cours d'utilisation"},
    Entry{10309, u"Support prot\u00e9g\u00e9 en \u00e9criture"},
    Entry{10310, u"Espace disque insuffisant"},
    Entry{10402, u"\u00c9chec de la d\u00e9compression"},
    Entry{10404, u"Donn\u00e9es compress\u00e9es non valides"},
    Entry{10405, u"Donn\u00e9es compress\u00e9es tronqu\u00e9es ou non valides"},
    Entry{10502, u"En-t\u00eate de chiffrement trop court"},
    Entry{11001, u"Format d'archive inconnu ou non pris en charge"},
    Entry{11002, u"Contr\u00f4le d'int\u00e9grit\u00e9 (CRC ou taille) incorrect"},
    Entry{11010, u"Nom non valide (sortirait du dossier de destination)"},
    Entry{11101, u"En-t\u00eate local non valide"},
    Entry{11102, u"En-t\u00eate du r\u00e9pertoire central non valide"},
    Entry{11103, u"Fin du r\u00e9pertoire central non valide"},
    Entry{11104, u"Authenticit\u00e9 non v\u00e9rifi\u00e9e"},
    Entry{11106, u"M\u00e9thode de compression non prise en charge"},
    Entry{11107, u"\u00c9chec de l'authentification (AES)"},
};
// clang-format on

} // namespace

std::u16string_view ShellText(std::uint32_t id)
{
    // lower_bound returns the first entry whose id is not below the one asked for. For a gap such
    // as 118 that is entry 119, so the id comparison on the next line is what turns a gap into
    // "not found".
    const auto *it = std::lower_bound(kTexts.begin(), kTexts.end(), id,
                                      [](const Entry &e, std::uint32_t n) { return e.id < n; });
    // The end check comes first, so an id above the last entry never dereferences past the table.
    // A missing id gives an empty view, which ErrorReason treats as "no text".
    return it != kTexts.end() && it->id == id ? it->text : std::u16string_view();
}

std::string ShellTextUtf8(std::uint32_t id)
{
    // An unknown id converts an empty view, so its UTF-8 text is empty as well.
    return ZevString(ShellText(id)).Utf8();
}

// Only one placeholder is replaced, at its first occurrence: "%I64u" is tried before "%u". A text
// containing both gets only "%I64u" filled, and a text with neither comes back unchanged. The
// digits come from GroupedNumber.
std::u16string FormatNumber(std::u16string_view text, std::uint64_t value)
{
    // The digits are computed once, before the search, whichever placeholder turns out to be
    // present.
    const std::u16string digits = GroupedNumber(value);
    std::u16string out(text);
    for (std::u16string_view placeholder :
         {std::u16string_view(u"%I64u"), std::u16string_view(u"%u")}) {
        const auto at = out.find(placeholder);
        if (at != std::u16string::npos)
            return out.replace(at, placeholder.size(), digits);
    }
    return out;
}

std::u16string FormatText(std::u16string_view text, std::u16string_view value)
{
    // Only the first "%ls" is replaced. The value is inserted verbatim, so a "%ls" inside it is
    // not expanded again, and a text without the placeholder comes back unchanged.
    std::u16string out(text);
    const auto at = out.find(u"%ls");
    if (at != std::u16string::npos)
        out.replace(at, 3, value);
    return out;
}

std::u16string ErrorReason(std::int32_t code)
{
    // Zero and negative codes skip the lookup. Converted to unsigned, a negative code would wrap
    // and add up to an unrelated id.
    if (code > 0) {
        const std::u16string_view text =
            ShellText(text_id::kReasonBase + static_cast<std::uint32_t>(code));
        // A positive code with no reason entry, such as one falling in a gap of the table, falls
        // through to the numbered message, just as zero and negative codes do.
        if (!text.empty())
            return std::u16string(text);
    }
    // std::to_string keeps the sign, so -5 becomes "-5". Digits and '-' are ASCII, so widening
    // each char to char16_t on the next lines is exact.
    const std::string number = std::to_string(code);
    std::u16string out(ShellText(text_id::kErrorNumber));
    const auto at = out.find(u"%u");
    if (at != std::u16string::npos)
        out.replace(at, 2, std::u16string(number.begin(), number.end()));
    return out;
}

// A lone '&' is a mnemonic marker and is dropped, and "&&" stands for one literal '&'. For
// example, "&Suivant >" becomes "Suivant >", "A&&B" becomes "A&B", and a final lone '&' vanishes.
std::u16string WithoutMnemonic(std::u16string_view text)
{
    std::u16string out;
    // The output is never longer than the input, so one reservation is enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&')
                out.push_back(text[++i]);
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

} // namespace zev::shell
