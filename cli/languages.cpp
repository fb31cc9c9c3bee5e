/*
 * Turns a typed language code into the three-letter codes to compare with stored ones.
 * Iso6392CodesFor lowers the input, turns away anything but the letters a to z, and searches the
 * constant table by the column that fits the input's length. CodesOf then builds the answer from
 * the row found. Nothing here changes between calls, so the same code gives the same answer each
 * time.
 */
#include "languages.h"

#include <algorithm>
#include <cctype>

namespace cli {

namespace {

// ISO 639-1, then ISO 639-2: bibliographic code (what DVD scans store) and,
// where ISO 639-2 has a second one, the terminology code. Serbian and
// Croatian carry the older bibliographic codes scc and scr.
struct LanguageCodes {
    const char* iso6391;
    const char* bibliographic;
    // Holds "" rather than null where there is no second code, so it can be compared and
    // dereferenced without a null test.
    const char* terminology;
};

// Lookups run from the top and stop at the first match. Row order therefore does not matter as
// long as no code stands in two rows; a repeated code would hide the later row.
constexpr LanguageCodes kLanguages[] = {
    {"aa", "aar", ""},    {"ab", "abk", ""},    {"ae", "ave", ""},    {"af", "afr", ""},    {"ak", "aka", ""},
    {"am", "amh", ""},    {"an", "arg", ""},    {"ar", "ara", ""},    {"as", "asm", ""},    {"av", "ava", ""},
    {"ay", "aym", ""},    {"az", "aze", ""},    {"ba", "bak", ""},    {"be", "bel", ""},    {"bg", "bul", ""},
    {"bh", "bih", ""},    {"bi", "bis", ""},    {"bm", "bam", ""},    {"bn", "ben", ""},    {"bo", "tib", "bod"},
    {"br", "bre", ""},    {"bs", "bos", ""},    {"ca", "cat", ""},    {"ce", "che", ""},    {"ch", "cha", ""},
    {"co", "cos", ""},    {"cr", "cre", ""},    {"cs", "cze", "ces"}, {"cu", "chu", ""},    {"cv", "chv", ""},
    {"cy", "wel", "cym"}, {"da", "dan", ""},    {"de", "ger", "deu"}, {"dv", "div", ""},    {"dz", "dzo", ""},
    {"ee", "ewe", ""},    {"el", "gre", "ell"}, {"en", "eng", ""},    {"eo", "epo", ""},    {"es", "spa", ""},
    {"et", "est", ""},    {"eu", "baq", "eus"}, {"fa", "per", "fas"}, {"ff", "ful", ""},    {"fi", "fin", ""},
    {"fj", "fij", ""},    {"fo", "fao", ""},    {"fr", "fre", "fra"}, {"fy", "fry", ""},    {"ga", "gle", ""},
    {"gd", "gla", ""},    {"gl", "glg", ""},    {"gn", "grn", ""},    {"gu", "guj", ""},    {"gv", "glv", ""},
    {"ha", "hau", ""},    {"he", "heb", ""},    {"hi", "hin", ""},    {"ho", "hmo", ""},    {"hr", "scr", "hrv"},
    {"ht", "hat", ""},    {"hu", "hun", ""},    {"hy", "arm", "hye"}, {"hz", "her", ""},    {"ia", "ina", ""},
    {"id", "ind", ""},    {"ie", "ile", ""},    {"ig", "ibo", ""},    {"ii", "iii", ""},    {"ik", "ipk", ""},
    {"io", "ido", ""},    {"is", "ice", "isl"}, {"it", "ita", ""},    {"iu", "iku", ""},    {"ja", "jpn", ""},
    {"jv", "jav", ""},    {"ka", "geo", "kat"}, {"kg", "kon", ""},    {"ki", "kik", ""},    {"kj", "kua", ""},
    {"kk", "kaz", ""},    {"kl", "kal", ""},    {"km", "khm", ""},    {"kn", "kan", ""},    {"ko", "kor", ""},
    {"kr", "kau", ""},    {"ks", "kas", ""},    {"ku", "kur", ""},    {"kv", "kom", ""},    {"kw", "cor", ""},
    {"ky", "kir", ""},    {"la", "lat", ""},    {"lb", "ltz", ""},    {"lg", "lug", ""},    {"li", "lim", ""},
    {"ln", "lin", ""},    {"lo", "lao", ""},    {"lt", "lit", ""},    {"lu", "lub", ""},    {"lv", "lav", ""},
    {"mg", "mlg", ""},    {"mh", "mah", ""},    {"mi", "mao", "mri"}, {"mk", "mac", "mkd"}, {"ml", "mal", ""},
    {"mn", "mon", ""},    {"mo", "mol", ""},    {"mr", "mar", ""},    {"ms", "may", "msa"}, {"mt", "mlt", ""},
    {"my", "bur", "mya"}, {"na", "nau", ""},    {"nb", "nob", ""},    {"nd", "nde", ""},    {"ne", "nep", ""},
    {"ng", "ndo", ""},    {"nl", "dut", "nld"}, {"nn", "nno", ""},    {"no", "nor", ""},    {"nr", "nbl", ""},
    {"nv", "nav", ""},    {"ny", "nya", ""},    {"oc", "oci", ""},    {"oj", "oji", ""},    {"om", "orm", ""},
    {"or", "ori", ""},    {"os", "oss", ""},    {"pa", "pan", ""},    {"pi", "pli", ""},    {"pl", "pol", ""},
    {"ps", "pus", ""},    {"pt", "por", ""},    {"qu", "que", ""},    {"rm", "roh", ""},    {"rn", "run", ""},
    {"ro", "rum", "ron"}, {"ru", "rus", ""},    {"rw", "kin", ""},    {"sa", "san", ""},    {"sc", "srd", ""},
    {"sd", "snd", ""},    {"se", "sme", ""},    {"sg", "sag", ""},    {"si", "sin", ""},    {"sk", "slo", "slk"},
    {"sl", "slv", ""},    {"sm", "smo", ""},    {"sn", "sna", ""},    {"so", "som", ""},    {"sq", "alb", "sqi"},
    {"sr", "scc", "srp"}, {"ss", "ssw", ""},    {"st", "sot", ""},    {"su", "sun", ""},    {"sv", "swe", ""},
    {"sw", "swa", ""},    {"ta", "tam", ""},    {"te", "tel", ""},    {"tg", "tgk", ""},    {"th", "tha", ""},
    {"ti", "tir", ""},    {"tk", "tuk", ""},    {"tl", "tgl", ""},    {"tn", "tsn", ""},    {"to", "ton", ""},
    {"tr", "tur", ""},    {"ts", "tso", ""},    {"tt", "tat", ""},    {"tw", "twi", ""},    {"ty", "tah", ""},
    {"ug", "uig", ""},    {"uk", "ukr", ""},    {"ur", "urd", ""},    {"uz", "uzb", ""},    {"ve", "ven", ""},
    {"vi", "vie", ""},    {"vo", "vol", ""},    {"wa", "wln", ""},    {"wo", "wol", ""},    {"xh", "xho", ""},
    {"yi", "yid", ""},    {"yo", "yor", ""},    {"za", "zha", ""},    {"zh", "chi", "zho"}, {"zu", "zul", ""},
};

// The cast is needed because std::tolower is undefined for negative values, which a plain char may
// hold for bytes above 0x7F. The parameter is taken by value and serves as the working copy.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The bibliographic code comes first. The "zh" row gives {"chi", "zho"}, while "en" gives just
// {"eng"}: an empty second code is left out so that it cannot match a stream without a language.
std::vector<std::string> CodesOf(const LanguageCodes& row) {
    std::vector<std::string> codes{row.bibliographic};
    if (*row.terminology) codes.emplace_back(row.terminology);
    return codes;
}

}  // namespace

std::vector<std::string> Iso6392CodesFor(const std::string& code) {
    const std::string lower = Lower(code);
    // Tested after lowering, so "DE" passes, while "d1" and "pt-br" give an empty list. An empty
    // string passes too, as all_of is true for no characters, and ends at the last return.
    if (!std::all_of(lower.begin(), lower.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return {};
    if (lower.size() == 2) {
        for (const LanguageCodes& row : kLanguages)
            if (lower == row.iso6391) return CodesOf(row);
        // A two-letter code outside the table, such as "xx", has no three-letter form to fall back
        // on, unlike the three-letter case below.
        return {};
    }
    // Either column may match, so "fre" and "fra" both give {"fre", "fra"}. The "" of a row
    // without a second code cannot match here, because the input has three letters.
    if (lower.size() == 3) {
        for (const LanguageCodes& row : kLanguages)
            if (lower == row.bibliographic || lower == row.terminology) return CodesOf(row);
        // Codes without a two-letter form ("und", "mul") still match as given.
        return {lower};
    }
    // Reached by lengths of zero, one, and four or more.
    return {};
}

}  // namespace cli
