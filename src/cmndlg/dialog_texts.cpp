// The string table of the dialogs library.
#include "cmndlg/dialog_texts.h"

#include "foundation/utf16_string.h"

#include <algorithm>
#include <iterator>

namespace zev::cmndlg {

namespace {

struct NumberedText {
    std::uint32_t id;
    std::u16string_view text;
};

// clang-format off
constexpr NumberedText kTexts[] = {
    {101, u"Voulez-vous remplacer le fichier existant ?"},
    {102, u"Voulez-vous remplacer le dossier existant ?"},
    {103, u"Voulez-vous associer le contenu du dossier existant ?"},
    {104, u"avec celui-ci ?"},
    {105, u"avec ce fichier ?"},
    {106, u"avec ce dossier ?"},
    {107, u"avec le contenu de celui-ci ?"},
    {108, u"Spécifier un nouveau nom de fichier :"},
    {109, u"Spécifier un nouveau nom de dossier :"},
    {110, u"Voulez-vous enregistrer le fichier sous ce nom ?"},
    {111, u"Voulez-vous enregistrer le dossier sous ce nom? "},
    {112, u"&Renommer..."},
    {113, u"&Remplacer..."},
    {114, u"(inconnu)"},
    {115, u"Confirmer le nouveau nom du fichier"},
    {116, u"Confirmer le remplacement du fichier"},
    {117, u"Le dossier de destination '%ls' contient déjà un fichier nommé :"},
    {118, u"Le dossier de destination '%ls' contient déjà un dossier nommé :"},
    {119, u"Le dossier de destination '%ls' contient déjà un fichier caché nommé :"},
    {120, u"Taille : %ls\r\nModifié le : %ls"},
    {121, u"Modifié le : %ls"},
    {122, u"Le dossier de destination '%ls' contient déjà un fichier plus récent nommé :"},
    {123, u"Le dossier de destination '%ls' contient déjà un fichier en lecture seule nommé :"},
    {124, u"Le dossier de destination '%ls' contient déjà un fichier système nommé :"},
    {125, u"tous les fichiers"},
    {126, u"Vous devez entrer un mot de passe. Si vous ne connaissez pas le mot de passe pour ce "
          u"fichier, appuyez sur le bouton Ignorer ou Ignorer tout. "},
    {127, u"Vous devez entrer le mot de passe deux fois."},
    {128, u"Les mots de passe que vous avez entrés ne correspondent pas. Vous devez entrer le "
          u"même mot de passe deux fois."},
    // 129 and 131 are our own wording.
    {129, u"Le mot de passe doit comporter au moins %u caractères."},
    {130, u"Vous devez entrer un mot de passe. Si vous ne voulez pas crypter ce fichier, appuyez "
          u"sur le bouton Ignorer ou Ignorer tout."},
    {131, u"Insérez la disquette #%lu ou entrez l'emplacement de la partie #%lu de l'archive."},
    {132, u"Insérez la dernière disquette ou entrez l'emplacement de la dernière partie de "
          u"l'archive."},
    {133, u"Choisissez l'emplacement de l'archive"},
    {134, u"Insérez la disquette suivante ou entrez l'emplacement de la partie suivante de "
          u"l'archive."},
    {135, u"Extraction"},
    {136, u"BUCCing"},
    {137, u"BZIP2ing"},
    {138, u"Drevo Exploding"},
    {139, u"Exploding"},
    {140, u"Inflating"},
    {141, u"Unreducing"},
    {142, u"Unshrinking"},
    {143, u"Déstockage"},
    {144, u"Compression"},
    {145, u"Drevo Imploding"},
    {146, u"Deflating"},
    {147, u"Imploding"},
    {148, u"Reducing"},
    {149, u"Shrinking"},
    {150, u"Stockage"},
    {151, u"Enregistrement"},
    {152, u"Chargement"},
    {153, u"Cryptage"},
    {154, u"Erreur interne ! URL incorrecte !"},
    {155, u"Échec de la connexion réseau avec le serveur.\nLe réseau ou le serveur est peut-être "
          u"temporairement inactif ou\nindisponible."},
    {156, u"Qarvex a rencontré une erreur lors de la tentative de lecture ou d'écriture sur le\n"
          u"réseau. Veuillez réessayer."},
    {157, u"Erreur de socket Windows ! Le réseau Windows n'a peut-être pas été initialisé."},
    {158, u"Qarvex n'a pas pu démarrer le réseau Windows. Assurez-vous que le réseau \nWindows "
          u"est correctement installé avant d'utiliser cette option."},
    {159, u"Qarvex n'a pas pu charger wsock32.dll. Le réseau Windows\n doit être installé pour "
          u"que cette option fonctionne."},
    {160, u"Qarvex a rencontré une erreur interne dans le fichier réseau.\nVeuillez contacter "
          u"Hollax immédiatement pour réparer cela."},
    {161, u"Erreur"},
    {162, u"Version plus récente disponible"},
    {163, u"Il existe une version plus récente de ce logiciel. Cliquez sur OK pour en savoir "
          u"plus."},
    {164, u"Aucune version plus récente disponible"},
    {165, u"Vous exécutez la version la plus récente de ce logiciel."},
    {166, u"Ouvrir l'archive"},
    // Ours: what the terminal front end shows in place of buttons.
    {901, u"(!ignorer : Ignorer, !tout : Ignorer tout, !annuler : Annuler)"},
    {902, u"Fichier introuvable : %ls"},
    {903, u"Entrée : fermer"},
    {904, u"[o] Oui, [t] Toujours, [n] Non, [j] Jamais, [m] Renommer : "},
    {905, u"[v] Vérifier si une nouvelle version est disponible, "},
    {906, u"[l] Licence, "},
};
// clang-format on

} // namespace

// Finds the entry by binary search, so kTexts must stay sorted by ascending id. A number outside
// the table gives an empty view: 1000 runs past the end, and 167 lands on the 901 entry, whose id
// differs.
std::u16string_view Text(std::uint32_t id)
{
    // lower_bound with this comparator yields the first entry whose id is not less than the one
    // asked for. If an id were listed twice, this would be the first of the two.
    auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), id,
                               [](const NumberedText &t, std::uint32_t v) { return t.id < v; });
    // Both the end position and an entry with a larger id mean the number has no text.
    if (it == std::end(kTexts) || it->id != id)
        return {};
    return it->text;
}

// Scans `text` once from left to right. At each '%' it tries the recognised placeholders and
// copies every other character unchanged. Arguments are used in order whatever the placeholder's
// kind, and arguments left over at the end are ignored. Example: Format(u"Taille : %ls\r\nModifié
// le : %ls", {u"12"}) gives u"Taille : 12\r\nModifié le : ".
std::u16string Format(std::u16string_view text, std::initializer_list<std::u16string_view> args)
{
    // Each placeholder is matched as a whole, so sequences such as "%d" or "%%" are not
    // placeholders and are copied character by character.
    static constexpr std::u16string_view kPlaceholders[] = {u"%I64u", u"%ls", u"%lu", u"%u"};
    std::u16string out;
    // The extra 32 units leave room for typical argument text; longer arguments simply make the
    // string grow.
    out.reserve(text.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == u'%') {
            for (auto ph : kPlaceholders) {
                // substr clamps at the end of `text`, so a '%' among the last few characters
                // compares against a shorter view and does not match.
                if (text.substr(i, ph.size()) == ph) {
                    // When the arguments have run out, the placeholder is still consumed, so it
                    // disappears from the output instead of staying as literal text.
                    if (next != args.end())
                        out.append(*next++);
                    i += ph.size();
                    replaced = true;
                    break;
                }
            }
        }
        // A lone '%' or an unrecognised sequence falls through to here and is copied one character
        // at a time.
        if (!replaced)
            out.push_back(text[i++]);
    }
    return out;
}

// Sizes count UTF-16 code units. A text of exactly 260 units is returned unchanged, while a
// 300-unit text keeps only its first 259 units.
std::u16string CutDialogText(std::u16string text)
{
    if (text.size() > 260)
        text.resize(259);
    return text;
}

std::u16string ToU16(std::string_view utf8)
{
    // The UTF-16 view belongs to `s`, so it is copied into an owned string before `s` is
    // destroyed.
    ZevString s = ZevString::FromUtf8(utf8);
    return std::u16string(s.View());
}

std::string ToUtf8(std::u16string_view text)
{
    return ZevString(text).Utf8();
}

std::u16string Number(std::uint64_t value)
{
    // to_string yields only ASCII digits, so widening each char to char16_t gives the same digits
    // in UTF-16; for example, 1024 becomes u"1024".
    std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

} // namespace zev::cmndlg
