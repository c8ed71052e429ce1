#include "ml/text/UnicodeRegex.h"

#include "ml/text/Utf8.h"

#include <unicode/uchar.h>

#include <functional>
#include <stdexcept>

namespace quelton::ml {

namespace {

// One item of a character class: a range or a property test.
struct ClassItem
{
    enum Kind
    {
        Range,
        Category,
        Space,
        Digit,
        Word
    } kind = Range;
    char32_t lo = 0, hi = 0;
    uint32_t categoryMask = 0; // U_GC_*_MASK bits
    bool negated = false;
};

bool isSpace(char32_t c)
{
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isWord(char32_t c)
{
    const auto mask = U_MASK(u_charType(static_cast<UChar32>(c)));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

bool itemMatches(const ClassItem &item, char32_t c, bool ignoreCase)
{
    bool hit = false;
    switch (item.kind) {
    case ClassItem::Range:
        hit = c >= item.lo && c <= item.hi;
        if (!hit && ignoreCase) {
            const auto folded =
                static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
            const auto upper = static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
            hit = (folded >= item.lo && folded <= item.hi) || (upper >= item.lo && upper <= item.hi);
        }
        break;
    case ClassItem::Category:
        hit = (U_MASK(u_charType(static_cast<UChar32>(c))) & item.categoryMask) != 0;
        break;
    case ClassItem::Space:
        hit = isSpace(c);
        break;
    case ClassItem::Digit:
        hit = u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
        break;
    case ClassItem::Word:
        hit = isWord(c);
        break;
    }
    return hit != item.negated;
}

uint32_t categoryMask(const std::string &name)
{
    static const std::pair<const char *, uint32_t> table[] = {
        {"L", U_GC_L_MASK},      {"Letter", U_GC_L_MASK}, {"Lu", U_GC_LU_MASK},         {"Ll", U_GC_LL_MASK},
        {"Lt", U_GC_LT_MASK},    {"Lm", U_GC_LM_MASK},    {"Lo", U_GC_LO_MASK},         {"M", U_GC_M_MASK},
        {"Mark", U_GC_M_MASK},   {"Mn", U_GC_MN_MASK},    {"Mc", U_GC_MC_MASK},         {"Me", U_GC_ME_MASK},
        {"N", U_GC_N_MASK},      {"Number", U_GC_N_MASK}, {"Nd", U_GC_ND_MASK},         {"Nl", U_GC_NL_MASK},
        {"No", U_GC_NO_MASK},    {"P", U_GC_P_MASK},      {"Punctuation", U_GC_P_MASK}, {"S", U_GC_S_MASK},
        {"Symbol", U_GC_S_MASK}, {"Z", U_GC_Z_MASK},      {"Separator", U_GC_Z_MASK},   {"C", U_GC_C_MASK},
        {"Other", U_GC_C_MASK},  {"Zs", U_GC_ZS_MASK},    {"Cc", U_GC_CC_MASK},         {"Cf", U_GC_CF_MASK},
        {"Pc", U_GC_PC_MASK},    {"Pd", U_GC_PD_MASK},    {"Ps", U_GC_PS_MASK},         {"Pe", U_GC_PE_MASK},
        {"Po", U_GC_PO_MASK},    {"Sm", U_GC_SM_MASK},    {"Sc", U_GC_SC_MASK},         {"Sk", U_GC_SK_MASK},
        {"So", U_GC_SO_MASK},
    };
    for (const auto &[n, mask] : table) {
        if (name == n) {
            return mask;
        }
    }
    throw std::runtime_error("unsupported character property \\p{" + name + "} in split pattern");
}

} // namespace

struct UnicodeRegex::Node
{
    enum Kind
    {
        Char,
        Class,
        Any,
        Seq,
        Alt,
        Repeat,
        Group,
        LookAhead,
        NegLookAhead
    } kind = Seq;
    std::vector<ClassItem> items; // Char (one Range item) and Class
    bool classNegated = false;
    bool ignoreCase = false;
    std::vector<std::unique_ptr<Node>> children;
    int min = 0, max = -1;
    bool lazy = false, possessive = false;

    bool matchesChar(char32_t c) const
    {
        if (kind == Any) {
            return c != U'\n';
        }
        bool hit = false;
        for (const auto &item : items) {
            if (itemMatches(item, c, ignoreCase)) {
                hit = true;
                break;
            }
        }
        return hit != classNegated;
    }
    bool isSingleChar() const { return kind == Char || kind == Class || kind == Any; }
};

namespace {

using Node = UnicodeRegex::Node;
using NodePtr = std::unique_ptr<Node>;

class PatternParser
{
public:
    explicit PatternParser(std::string_view pattern) : m_p(utf8::decode(pattern)) {}

    NodePtr parse()
    {
        auto node = parseAlt(false);
        if (m_pos != m_p.size()) {
            fail("unbalanced ')'");
        }
        return node;
    }

private:
    [[noreturn]] void fail(const std::string &why) const
    {
        throw std::runtime_error("split pattern: " + why + " at offset " + std::to_string(m_pos));
    }
    bool atEnd() const { return m_pos >= m_p.size(); }
    char32_t peek() const { return atEnd() ? 0 : m_p[m_pos]; }
    bool eat(char32_t c)
    {
        if (!atEnd() && m_p[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    NodePtr parseAlt(bool ignoreCase)
    {
        auto alt = std::make_unique<Node>();
        alt->kind = Node::Alt;
        alt->children.push_back(parseSeq(ignoreCase));
        while (eat(U'|')) {
            alt->children.push_back(parseSeq(ignoreCase));
        }
        if (alt->children.size() == 1) {
            return std::move(alt->children.front());
        }
        return alt;
    }

    NodePtr parseSeq(bool ignoreCase)
    {
        auto seq = std::make_unique<Node>();
        seq->kind = Node::Seq;
        while (!atEnd() && peek() != U'|' && peek() != U')') {
            auto atom = parseAtom(ignoreCase);
            seq->children.push_back(parseQuantifier(std::move(atom)));
        }
        return seq;
    }

    NodePtr parseQuantifier(NodePtr atom)
    {
        int min = -1, max = -1;
        if (eat(U'?')) {
            min = 0, max = 1;
        } else if (eat(U'*')) {
            min = 0, max = -1;
        } else if (eat(U'+')) {
            min = 1, max = -1;
        } else if (peek() == U'{') {
            const size_t save = m_pos++;
            int a = readNumber();
            if (a < 0) {
                m_pos = save;
                return atom;
            }
            int b = a;
            if (eat(U',')) {
                b = readNumber();
            }
            if (!eat(U'}')) {
                fail("bad {n,m} quantifier");
            }
            min = a, max = b;
        } else {
            return atom;
        }
        auto rep = std::make_unique<Node>();
        rep->kind = Node::Repeat;
        rep->min = min;
        rep->max = max;
        if (eat(U'?')) {
            rep->lazy = true;
        } else if (eat(U'+')) {
            rep->possessive = true;
        }
        rep->children.push_back(std::move(atom));
        return rep;
    }

    int readNumber()
    {
        int value = -1;
        while (!atEnd() && peek() >= U'0' && peek() <= U'9') {
            value = (value < 0 ? 0 : value * 10) + static_cast<int>(peek() - U'0');
            ++m_pos;
        }
        return value;
    }

    NodePtr parseAtom(bool ignoreCase)
    {
        if (eat(U'(')) {
            auto group = std::make_unique<Node>();
            group->kind = Node::Group;
            bool groupIgnoreCase = ignoreCase;
            if (eat(U'?')) {
                if (eat(U':')) {
                } else if (eat(U'=')) {
                    group->kind = Node::LookAhead;
                } else if (eat(U'!')) {
                    group->kind = Node::NegLookAhead;
                } else if (eat(U'i') && eat(U':')) {
                    groupIgnoreCase = true;
                } else {
                    fail("unsupported group");
                }
            }
            group->children.push_back(parseAlt(groupIgnoreCase));
            if (!eat(U')')) {
                fail("missing ')'");
            }
            return group;
        }
        auto node = std::make_unique<Node>();
        node->ignoreCase = ignoreCase;
        if (eat(U'.')) {
            node->kind = Node::Any;
            return node;
        }
        if (eat(U'[')) {
            node->kind = Node::Class;
            node->classNegated = eat(U'^');
            bool first = true;
            while (!atEnd() && (peek() != U']' || first)) {
                first = false;
                ClassItem item = parseClassAtom();
                if (item.kind == ClassItem::Range && peek() == U'-' && m_pos + 1 < m_p.size() &&
                    m_p[m_pos + 1] != U']') {
                    ++m_pos;
                    ClassItem hi = parseClassAtom();
                    if (hi.kind != ClassItem::Range) {
                        fail("bad range");
                    }
                    item.hi = hi.lo;
                }
                node->items.push_back(item);
            }
            if (!eat(U']')) {
                fail("missing ']'");
            }
            return node;
        }
        if (peek() == U'^' || peek() == U'$') {
            fail("anchors are not supported");
        }
        node->kind = Node::Char;
        ClassItem item = parseClassAtom();
        if (item.kind != ClassItem::Range) {
            node->kind = Node::Class;
        }
        node->items.push_back(item);
        return node;
    }

    ClassItem parseClassAtom()
    {
        if (atEnd()) {
            fail("unexpected end");
        }
        ClassItem item;
        char32_t c = m_p[m_pos++];
        if (c != U'\\') {
            item.lo = item.hi = c;
            return item;
        }
        if (atEnd()) {
            fail("trailing backslash");
        }
        c = m_p[m_pos++];
        switch (c) {
        case U'n':
            item.lo = item.hi = U'\n';
            return item;
        case U'r':
            item.lo = item.hi = U'\r';
            return item;
        case U't':
            item.lo = item.hi = U'\t';
            return item;
        case U'f':
            item.lo = item.hi = U'\f';
            return item;
        case U'v':
            item.lo = item.hi = U'\v';
            return item;
        case U's':
        case U'S':
            item.kind = ClassItem::Space;
            item.negated = c == U'S';
            return item;
        case U'd':
        case U'D':
            item.kind = ClassItem::Digit;
            item.negated = c == U'D';
            return item;
        case U'w':
        case U'W':
            item.kind = ClassItem::Word;
            item.negated = c == U'W';
            return item;
        case U'p':
        case U'P': {
            item.kind = ClassItem::Category;
            item.negated = c == U'P';
            std::string name;
            if (eat(U'{')) {
                while (!atEnd() && peek() != U'}') {
                    name.push_back(static_cast<char>(m_p[m_pos++]));
                }
                if (!eat(U'}')) {
                    fail("missing '}'");
                }
            } else if (!atEnd()) {
                name.push_back(static_cast<char>(m_p[m_pos++]));
            }
            item.categoryMask = categoryMask(name);
            return item;
        }
        default:
            if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) {
                fail("unsupported escape");
            }
            item.lo = item.hi = c;
            return item;
        }
    }

    std::u32string m_p;
    size_t m_pos = 0;
};

// Continuation-passing matcher: match(node, pos, k) calls k(end) for every way the node
// can match at pos, in preference order, and stops at the first k that returns true.
class Matcher
{
public:
    Matcher(const std::u32string &text, uint64_t budget) : m_text(text), m_budget(budget) {}
    using Cont = std::function<bool(size_t)>;

    bool match(const Node &node, size_t pos, const Cont &k) const
    {
        // A pattern from a downloaded file must not be able to backtrack for ever.
        if (++m_steps > m_budget) {
            throw std::runtime_error("split pattern needs too much backtracking on this text");
        }
        switch (node.kind) {
        case Node::Char:
        case Node::Class:
        case Node::Any:
            return pos < m_text.size() && node.matchesChar(m_text[pos]) && k(pos + 1);
        case Node::Seq:
            return matchSeq(node, 0, pos, k);
        case Node::Alt:
            for (const auto &child : node.children) {
                if (match(*child, pos, k)) {
                    return true;
                }
            }
            return false;
        case Node::Group:
            return match(*node.children.front(), pos, k);
        case Node::LookAhead:
        case Node::NegLookAhead: {
            const bool found = match(*node.children.front(), pos, [](size_t) { return true; });
            return found == (node.kind == Node::LookAhead) && k(pos);
        }
        case Node::Repeat:
            return matchRepeat(node, pos, k);
        }
        return false;
    }

private:
    bool matchSeq(const Node &seq, size_t index, size_t pos, const Cont &k) const
    {
        if (index == seq.children.size()) {
            return k(pos);
        }
        return match(*seq.children[index], pos, [&](size_t end) { return matchSeq(seq, index + 1, end, k); });
    }

    bool matchRepeat(const Node &rep, size_t pos, const Cont &k) const
    {
        const Node &body = *rep.children.front();
        const size_t maxCount = rep.max < 0 ? SIZE_MAX : static_cast<size_t>(rep.max);
        if (body.isSingleChar()) {
            // Count greedily without recursion, then give back.
            size_t count = 0;
            while (count < maxCount && pos + count < m_text.size() && body.matchesChar(m_text[pos + count])) {
                ++count;
            }
            const auto min = static_cast<size_t>(rep.min);
            if (count < min) {
                return false;
            }
            if (rep.possessive) {
                return k(pos + count);
            }
            if (rep.lazy) {
                for (size_t n = min; n <= count; ++n) {
                    if (k(pos + n)) {
                        return true;
                    }
                }
                return false;
            }
            for (size_t n = count + 1; n-- > min;) {
                if (k(pos + n)) {
                    return true;
                }
            }
            return false;
        }
        return repeatGeneral(rep, body, pos, 0, maxCount, k);
    }

    bool repeatGeneral(const Node &rep, const Node &body, size_t pos, size_t count, size_t maxCount,
                       const Cont &k) const
    {
        const bool canStop = count >= static_cast<size_t>(rep.min);
        if (rep.lazy && canStop && k(pos)) {
            return true;
        }
        if (count < maxCount) {
            const bool more = match(body, pos, [&](size_t end) {
                if (end == pos) {
                    return false; // an empty iteration would loop forever
                }
                return repeatGeneral(rep, body, end, count + 1, maxCount, k);
            });
            if (more) {
                return true;
            }
        }
        return !rep.lazy && canStop && k(pos);
    }

    const std::u32string &m_text;
    uint64_t m_budget;
    mutable uint64_t m_steps = 0;
};

} // namespace

UnicodeRegex::UnicodeRegex(std::string_view pattern) : m_root(PatternParser(pattern).parse()) {}
UnicodeRegex::~UnicodeRegex() = default;
UnicodeRegex::UnicodeRegex(UnicodeRegex &&) noexcept = default;

std::vector<std::pair<size_t, size_t>> UnicodeRegex::findAll(const std::u32string &text) const
{
    std::vector<std::pair<size_t, size_t>> matches;
    Matcher matcher(text, 10'000'000 + 2'000 * static_cast<uint64_t>(text.size()));
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = 0;
        bool found = false;
        size_t start = pos;
        for (; start < text.size(); ++start) {
            found = matcher.match(*m_root, start, [&](size_t e) {
                end = e;
                return e > start;
            });
            if (found) {
                break;
            }
        }
        if (!found) {
            break;
        }
        matches.emplace_back(start, end);
        pos = end;
    }
    return matches;
}

} // namespace quelton::ml
