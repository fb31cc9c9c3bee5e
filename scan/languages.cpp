/*
 * Turns language codes into names and three-letter codes by linear search of one constant table.
 * Two kinds of caller are served: FindLanguage takes the packed two-letter code of a DVD stream
 * and answers with a row in every case, while Iso6392CodesFor takes text from a user and may
 * answer with an empty list. The main table holds one three-letter code per row; a second, smaller
 * table adds the other code where there is one, joined to the first by the code's spelling. Rows
 * and strings are static, so references and pointers to them stay valid for the whole run.
 */
#include "scan/languages.h"

#include <algorithm>
#include <cstring>

// UTF-8 throughout; only three English names leave ASCII.
const LanguageRow kLanguageTable[kLanguageRowCount + 1] = {
    {"Unknown", "", "", "und"},
    {"Afar", "", "aa", "aar"},
    {"Abkhazian", "", "ab", "abk"},
    {"Afrikaans", "", "af", "afr"},
    {"Akan", "", "ak", "aka"},
    {"Albanian", "", "sq", "alb"},
    {"Amharic", "", "am", "amh"},
    {"Arabic", "", "ar", "ara"},
    {"Aragonese", "", "an", "arg"},
    {"Armenian", "", "hy", "arm"},
    {"Assamese", "", "as", "asm"},
    {"Avaric", "", "av", "ava"},
    {"Avestan", "", "ae", "ave"},
    {"Aymara", "", "ay", "aym"},
    {"Azerbaijani", "", "az", "aze"},
    {"Bashkir", "", "ba", "bak"},
    {"Bambara", "", "bm", "bam"},
    {"Basque", "", "eu", "baq"},
    {"Belarusian", "", "be", "bel"},
    {"Bengali", "", "bn", "ben"},
    {"Bihari", "", "bh", "bih"},
    {"Bislama", "", "bi", "bis"},
    {"Bosnian", "", "bs", "bos"},
    {"Breton", "", "br", "bre"},
    {"Bulgarian", "", "bg", "bul"},
    {"Burmese", "", "my", "bur"},
    {"Catalan", "", "ca", "cat"},
    {"Chamorro", "", "ch", "cha"},
    {"Chechen", "", "ce", "che"},
    {"Chinese", "", "zh", "chi"},
    {"Church Slavic", "", "cu", "chu"},
    {"Chuvash", "", "cv", "chv"},
    {"Cornish", "", "kw", "cor"},
    {"Corsican", "", "co", "cos"},
    {"Cree", "", "cr", "cre"},
    {"Czech", "", "cs", "cze"},
    {"Danish", "Dansk", "da", "dan"},
    {"Divehi", "", "dv", "div"},
    {"Dutch", "Nederlands", "nl", "dut"},
    {"Dzongkha", "", "dz", "dzo"},
    {"English", "English", "en", "eng"},
    {"Esperanto", "", "eo", "epo"},
    {"Estonian", "", "et", "est"},
    {"Ewe", "", "ee", "ewe"},
    {"Faroese", "", "fo", "fao"},
    {"Fijian", "", "fj", "fij"},
    {"Finnish", "Suomi", "fi", "fin"},
    {"French", "Francais", "fr", "fre"},
    {"Western Frisian", "", "fy", "fry"},
    {"Fulah", "", "ff", "ful"},
    {"Georgian", "", "ka", "geo"},
    {"German", "Deutsch", "de", "ger"},
    {"Gaelic (Scots)", "", "gd", "gla"},
    {"Irish", "", "ga", "gle"},
    {"Galician", "", "gl", "glg"},
    {"Manx", "", "gv", "glv"},
    {"Greek, Modern", "", "el", "gre"},
    {"Guarani", "", "gn", "grn"},
    {"Gujarati", "", "gu", "guj"},
    {"Haitian", "", "ht", "hat"},
    {"Hausa", "", "ha", "hau"},
    {"Hebrew", "", "he", "heb"},
    {"Herero", "", "hz", "her"},
    {"Hindi", "", "hi", "hin"},
    {"Hiri Motu", "", "ho", "hmo"},
    {"Hungarian", "Magyar", "hu", "hun"},
    {"Igbo", "", "ig", "ibo"},
    {"Icelandic", "Islenska", "is", "ice"},
    {"Ido", "", "io", "ido"},
    {"Sichuan Yi", "", "ii", "iii"},
    {"Inuktitut", "", "iu", "iku"},
    {"Interlingue", "", "ie", "ile"},
    {"Interlingua", "", "ia", "ina"},
    {"Indonesian", "", "id", "ind"},
    {"Inupiaq", "", "ik", "ipk"},
    {"Italian", "Italiano", "it", "ita"},
    {"Javanese", "", "jv", "jav"},
    {"Japanese", "", "ja", "jpn"},
    {"Kalaallisut (Greenlandic)", "", "kl", "kal"},
    {"Kannada", "", "kn", "kan"},
    {"Kashmiri", "", "ks", "kas"},
    {"Kanuri", "", "kr", "kau"},
    {"Kazakh", "", "kk", "kaz"},
    {"Central Khmer", "", "km", "khm"},
    {"Kikuyu", "", "ki", "kik"},
    {"Kinyarwanda", "", "rw", "kin"},
    {"Kirghiz", "", "ky", "kir"},
    {"Komi", "", "kv", "kom"},
    {"Kongo", "", "kg", "kon"},
    {"Korean", "", "ko", "kor"},
    {"Kuanyama", "", "kj", "kua"},
    {"Kurdish", "", "ku", "kur"},
    {"Lao", "", "lo", "lao"},
    {"Latin", "", "la", "lat"},
    {"Latvian", "", "lv", "lav"},
    {"Limburgan", "", "li", "lim"},
    {"Lingala", "", "ln", "lin"},
    {"Lithuanian", "", "lt", "lit"},
    {"Luxembourgish", "", "lb", "ltz"},
    {"Luba-Katanga", "", "lu", "lub"},
    {"Ganda", "", "lg", "lug"},
    {"Macedonian", "", "mk", "mac"},
    {"Marshallese", "", "mh", "mah"},
    {"Malayalam", "", "ml", "mal"},
    {"Maori", "", "mi", "mao"},
    {"Marathi", "", "mr", "mar"},
    {"Malay", "", "ms", "may"},
    {"Malagasy", "", "mg", "mlg"},
    {"Maltese", "", "mt", "mlt"},
    {"Moldavian", "", "mo", "mol"},
    {"Mongolian", "", "mn", "mon"},
    {"Nauru", "", "na", "nau"},
    {"Navajo", "", "nv", "nav"},
    {"Ndebele, South", "", "nr", "nbl"},
    {"Ndebele, North", "", "nd", "nde"},
    {"Ndonga", "", "ng", "ndo"},
    {"Nepali", "", "ne", "nep"},
    {"Norwegian Nynorsk", "", "nn", "nno"},
    {"Norwegian Bokmål", "", "nb", "nob"},
    {"Norwegian", "Norsk", "no", "nor"},
    {"Chichewa; Nyanja", "", "ny", "nya"},
    {"Occitan (post 1500); Provençal", "", "oc", "oci"},
    {"Ojibwa", "", "oj", "oji"},
    {"Oriya", "", "or", "ori"},
    {"Oromo", "", "om", "orm"},
    {"Ossetian; Ossetic", "", "os", "oss"},
    {"Panjabi", "", "pa", "pan"},
    {"Persian", "", "fa", "per"},
    {"Pali", "", "pi", "pli"},
    {"Polish", "", "pl", "pol"},
    {"Portuguese", "Portugues", "pt", "por"},
    {"Pushto", "", "ps", "pus"},
    {"Quechua", "", "qu", "que"},
    {"Romansh", "", "rm", "roh"},
    {"Romanian", "", "ro", "rum"},
    {"Rundi", "", "rn", "run"},
    {"Russian", "", "ru", "rus"},
    {"Sango", "", "sg", "sag"},
    {"Sanskrit", "", "sa", "san"},
    {"Serbian", "", "sr", "scc"},
    {"Croatian", "Hrvatski", "hr", "scr"},
    {"Sinhala", "", "si", "sin"},
    {"Slovak", "", "sk", "slo"},
    {"Slovenian", "", "sl", "slv"},
    {"Northern Sami", "", "se", "sme"},
    {"Samoan", "", "sm", "smo"},
    {"Shona", "", "sn", "sna"},
    {"Sindhi", "", "sd", "snd"},
    {"Somali", "", "so", "som"},
    {"Sotho, Southern", "", "st", "sot"},
    {"Spanish", "Espanol", "es", "spa"},
    {"Sardinian", "", "sc", "srd"},
    {"Swati", "", "ss", "ssw"},
    {"Sundanese", "", "su", "sun"},
    {"Swahili", "", "sw", "swa"},
    {"Swedish", "Svenska", "sv", "swe"},
    {"Tahitian", "", "ty", "tah"},
    {"Tamil", "", "ta", "tam"},
    {"Tatar", "", "tt", "tat"},
    {"Telugu", "", "te", "tel"},
    {"Tajik", "", "tg", "tgk"},
    {"Tagalog", "", "tl", "tgl"},
    {"Thai", "", "th", "tha"},
    {"Tibetan", "", "bo", "tib"},
    {"Tigrinya", "", "ti", "tir"},
    {"Tonga (Tonga Islands)", "", "to", "ton"},
    {"Tswana", "", "tn", "tsn"},
    {"Tsonga", "", "ts", "tso"},
    {"Turkmen", "", "tk", "tuk"},
    {"Turkish", "", "tr", "tur"},
    {"Twi", "", "tw", "twi"},
    {"Uighur", "", "ug", "uig"},
    {"Ukrainian", "", "uk", "ukr"},
    {"Urdu", "", "ur", "urd"},
    {"Uzbek", "", "uz", "uzb"},
    {"Venda", "", "ve", "ven"},
    {"Vietnamese", "", "vi", "vie"},
    {"Volapük", "", "vo", "vol"},
    {"Welsh", "", "cy", "wel"},
    {"Walloon", "", "wa", "wln"},
    {"Wolof", "", "wo", "wol"},
    {"Xhosa", "", "xh", "xho"},
    {"Yiddish", "", "yi", "yid"},
    {"Yoruba", "", "yo", "yor"},
    {"Zhuang", "", "za", "zha"},
    {"Zulu", "", "zu", "zul"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Walks the table until a row's two-letter code matches or the terminating row's null iso6391 ends
// the loop. That null is the only stop, so the last row has to stay in place.
const LanguageRow& FindLanguage(uint16_t code) {
    // Splits the code into its letters: 0x6465 gives 'd' (0x64) and 'e' (0x65), which finds
    // German. Letters are compared as they stand, so 0x4445 ("DE") matches no row.
    const char wanted[3] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF), '\0'};
    // The fallback row takes part in the walk: its empty code is what a code
    // without a first letter matches.
    for (const LanguageRow* row = kLanguageTable; row->iso6391; ++row)
        if (std::strncmp(row->iso6391, wanted, 2) == 0) return *row;
    // Reached when the code has a first letter but no row carries it; the caller then sees
    // "Unknown" and "und", just as for a stream with code 0.
    return kLanguageTable[0];
}

// Tests the first character, not the pointer, so a row without a native name needs an empty string
// there; the terminating row of nulls must not be passed in. German shows as "Deutsch", Japanese
// as "Japanese".
const char* DisplayName(const LanguageRow& row) { return *row.nativeName ? row.nativeName : row.englishName; }

namespace {

// The terminology codes of ISO 639-2, for the rows whose bibliographic code
// differs.
struct TerminologyCode {
    // The join key: it has to equal the iso6392 field of a row in kLanguageTable letter for
    // letter.
    const char* bibliographic;
    // The second code for the same language, such as "deu" beside "ger".
    const char* terminology;
};
// If a code is respelled in kLanguageTable but not here, nothing fails to compile; the language
// just loses its second code, and a user who types that code no longer reaches the row.
constexpr TerminologyCode kTerminologyCodes[] = {
    {"alb", "sqi"}, {"arm", "hye"}, {"baq", "eus"}, {"bur", "mya"}, {"chi", "zho"}, {"cze", "ces"},
    {"dut", "nld"}, {"fre", "fra"}, {"geo", "kat"}, {"ger", "deu"}, {"gre", "ell"}, {"ice", "isl"},
    {"mac", "mkd"}, {"mao", "mri"}, {"may", "msa"}, {"per", "fas"}, {"rum", "ron"}, {"scc", "srp"},
    {"scr", "hrv"}, {"slo", "slk"}, {"tib", "bod"}, {"wel", "cym"},
};

// Searches by the row's bibliographic code. The result is an empty string, not null, when the row
// has no second code, so callers can test its first character or compare it with a std::string
// directly.
const char* TerminologyOf(const LanguageRow& row) {
    for (const TerminologyCode& code : kTerminologyCodes)
        if (std::strcmp(code.bibliographic, row.iso6392) == 0) return code.terminology;
    return "";
}

// The bibliographic code comes first and the terminology code, if any, second: the German row
// gives {"ger", "deu"}, the Danish row just {"dan"}.
std::vector<std::string> CodesOf(const LanguageRow& row) {
    std::vector<std::string> codes{row.iso6392};
    if (*TerminologyOf(row)) codes.emplace_back(TerminologyOf(row));
    return codes;
}

}  // namespace

// Folds the code to lower case, rejects what is not made of letters, then picks the column to
// search by length: two letters search iso6391, three letters search both three-letter codes.
// Either way a hit returns the complete list from CodesOf, whichever spelling the user chose.
std::vector<std::string> Iso6392CodesFor(const std::string& code) {
    std::string lower = code;
    // Folds A to Z by hand, so the result does not depend on the locale; other bytes pass
    // unchanged and are caught by the next check.
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // A code such as "en-US" ends here because of the hyphen. An empty string passes, since all_of
    // is true for an empty range, and falls through to the last return.
    if (!std::all_of(lower.begin(), lower.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return {};
    // Row 0 is the fallback row, not a language a user names.
    if (lower.size() == 2) {
        // The bound leaves out the terminating row at index kLanguageRowCount, whose null pointers
        // must not be compared with a std::string.
        for (size_t i = 1; i < kLanguageRowCount; ++i)
            if (lower == kLanguageTable[i].iso6391) return CodesOf(kLanguageTable[i]);
        return {};
    }
    if (lower.size() == 3) {
        // "deu" equals no row's iso6392, but the "ger" row has it as terminology code, so the
        // result is {"ger", "deu"}. The empty string from TerminologyOf cannot match here, because
        // lower has three letters.
        for (size_t i = 1; i < kLanguageRowCount; ++i)
            if (lower == kLanguageTable[i].iso6392 || lower == TerminologyOf(kLanguageTable[i]))
                return CodesOf(kLanguageTable[i]);
        // Unlike an unknown two-letter code, this one can still be compared with stored codes as
        // it is. "und" takes this way too, since row 0 is skipped, and gives {"und"}.
        return {lower};
    }
    return {};
}
