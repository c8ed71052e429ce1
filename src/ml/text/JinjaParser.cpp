#include "ml/text/ChatTemplate.h"
#include "ml/text/JinjaAst.h"
#include "ml/text/Utf8.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quelton::ml::jinja {

namespace {

struct Token
{
    enum Kind
    {
        Text,
        VarBegin,
        VarEnd,
        BlockBegin,
        BlockEnd,
        Name,
        String,
        Int,
        Float,
        Op,
        End
    } kind;
    std::string text;
    int line = 0;
    int64_t i = 0;
    double f = 0;
};

constexpr int kMaxNesting = ChatTemplate::kMaxSyntaxNesting;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Splits the source into text and tag tokens, applying whitespace control the way the
// chat-template environment is configured (trim_blocks and lstrip_blocks on).
class Lexer
{
public:
    explicit Lexer(const std::string &src) : m_src(src) {}

    std::vector<Token> run()
    {
        bool lineStarting = true;
        bool stripNext = false;
        while (m_pos < m_src.size()) {
            size_t open = m_src.find('{', m_pos);
            while (open != std::string::npos && open + 1 < m_src.size() && m_src[open + 1] != '{' &&
                   m_src[open + 1] != '%' && m_src[open + 1] != '#') {
                open = m_src.find('{', open + 1);
            }
            if (open == std::string::npos || open + 1 >= m_src.size()) {
                emitText(m_src.substr(m_pos), stripNext);
                m_pos = m_src.size();
                break;
            }
            std::string text = m_src.substr(m_pos, open - m_pos);
            const char kind = m_src[open + 1];
            const char sign = open + 2 < m_src.size() ? m_src[open + 2] : '\0';
            if (sign == '-') {
                while (!text.empty() && isSpace(text.back()))
                    text.pop_back();
            } else if (sign != '+' && kind != '{') {
                const size_t lpos = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
                if (lpos > 0 || lineStarting) {
                    bool allBlank = lpos < text.size();
                    for (size_t i = lpos; i < text.size(); ++i) {
                        if (!isSpace(text[i]))
                            allBlank = false;
                    }
                    if (allBlank)
                        text.erase(lpos);
                }
            }
            emitText(text, stripNext);
            stripNext = false;
            advanceTo(open + 2 + ((sign == '-' || sign == '+') ? 1 : 0));
            if (kind == '#') {
                const size_t close = m_src.find("#}", m_pos);
                if (close == std::string::npos)
                    throw ChatTemplateError(m_line, "unterminated comment");
                const bool minus = close > m_pos && m_src[close - 1] == '-';
                advanceTo(close + 2);
                lineStarting = finishTag(minus, true, stripNext);
                continue;
            }
            if (kind == '%' && tryRaw(lineStarting, stripNext)) {
                continue;
            }
            m_tokens.push_back({kind == '{' ? Token::VarBegin : Token::BlockBegin, "", m_line});
            const bool minus = lexExpression(kind == '{' ? '}' : '%');
            m_tokens.push_back({kind == '{' ? Token::VarEnd : Token::BlockEnd, "", m_line});
            lineStarting = finishTag(minus, kind == '%', stripNext);
        }
        m_tokens.push_back({Token::End, "", m_line});
        return std::move(m_tokens);
    }

private:
    void advanceTo(size_t pos)
    {
        for (size_t i = m_pos; i < pos && i < m_src.size(); ++i) {
            if (m_src[i] == '\n')
                ++m_line;
        }
        m_pos = pos;
    }

    void emitText(std::string text, bool stripLeading)
    {
        if (stripLeading) {
            size_t i = 0;
            while (i < text.size() && isSpace(text[i]))
                ++i;
            text.erase(0, i);
        }
        if (!text.empty())
            m_tokens.push_back({Token::Text, std::move(text), m_line});
    }

    // After a tag's closer: "-" strips the following white space (done when the next text
    // is emitted); a block or comment closer eats one newline. Returns whether the next
    // text starts a line.
    bool finishTag(bool minus, bool block, bool &stripNext)
    {
        if (minus) {
            size_t p = m_pos;
            while (p < m_src.size() && isSpace(m_src[p]))
                ++p;
            const bool endsWithNewline = p > m_pos && m_src[p - 1] == '\n';
            advanceTo(p);
            stripNext = false;
            return endsWithNewline;
        }
        if (block && m_pos < m_src.size() && m_src[m_pos] == '\n') {
            advanceTo(m_pos + 1);
            return true;
        }
        return false;
    }

    // {% raw %} … {% endraw %}: the body is text.
    bool tryRaw(bool &lineStarting, bool &stripNext)
    {
        size_t p = m_pos;
        while (p < m_src.size() && isSpace(m_src[p]))
            ++p;
        if (m_src.compare(p, 3, "raw") != 0)
            return false;
        p += 3;
        while (p < m_src.size() && isSpace(m_src[p]))
            ++p;
        const bool minus = p < m_src.size() && m_src[p] == '-';
        if (minus)
            ++p;
        if (m_src.compare(p, 2, "%}") != 0)
            return false;
        advanceTo(p + 2);
        finishTag(minus, true, stripNext);
        size_t search = m_pos;
        while (true) {
            const size_t open = m_src.find("{%", search);
            if (open == std::string::npos)
                throw ChatTemplateError(m_line, "missing endraw");
            size_t q = open + 2;
            if (q < m_src.size() && (m_src[q] == '-' || m_src[q] == '+'))
                ++q;
            while (q < m_src.size() && isSpace(m_src[q]))
                ++q;
            if (m_src.compare(q, 6, "endraw") == 0) {
                std::string body = m_src.substr(m_pos, open - m_pos);
                if (m_src[open + 2] == '-') {
                    while (!body.empty() && isSpace(body.back()))
                        body.pop_back();
                }
                emitText(body, stripNext);
                stripNext = false;
                q += 6;
                while (q < m_src.size() && isSpace(m_src[q]))
                    ++q;
                const bool endMinus = q < m_src.size() && m_src[q] == '-';
                if (endMinus)
                    ++q;
                if (m_src.compare(q, 2, "%}") != 0)
                    throw ChatTemplateError(m_line, "malformed endraw");
                advanceTo(q + 2);
                lineStarting = finishTag(endMinus, true, stripNext);
                return true;
            }
            search = open + 2;
        }
    }

    // Tokenizes a tag's inside up to its closer; returns whether the closer had "-".
    bool lexExpression(char closer)
    {
        int depth = 0;
        while (true) {
            while (m_pos < m_src.size() && isSpace(m_src[m_pos]))
                advanceTo(m_pos + 1);
            if (m_pos >= m_src.size())
                throw ChatTemplateError(m_line, "unterminated tag");
            const char c = m_src[m_pos];
            if (depth == 0) {
                if (c == '-' && m_src.compare(m_pos + 1, 2, std::string(1, closer) + "}") == 0) {
                    advanceTo(m_pos + 3);
                    return true;
                }
                if (c == '+' && m_src.compare(m_pos + 1, 2, std::string(1, closer) + "}") == 0) {
                    advanceTo(m_pos + 3);
                    return false;
                }
                if (c == closer && m_pos + 1 < m_src.size() && m_src[m_pos + 1] == '}') {
                    advanceTo(m_pos + 2);
                    return false;
                }
            }
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                size_t e = m_pos;
                while (e < m_src.size() &&
                       (std::isalnum(static_cast<unsigned char>(m_src[e])) || m_src[e] == '_'))
                    ++e;
                m_tokens.push_back({Token::Name, m_src.substr(m_pos, e - m_pos), m_line});
                advanceTo(e);
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                lexNumber();
            } else if (c == '\'' || c == '"') {
                lexString(c);
            } else {
                static const char *const ops[] = {"**", "//", "==", "!=", "<=", ">=", "+", "-", "*",
                                                  "/",  "%",  "~",  "<",  ">",  "=",  ".", ",", ":",
                                                  "|",  "(",  ")",  "[",  "]",  "{",  "}"};
                bool found = false;
                for (const char *op : ops) {
                    const size_t len = std::char_traits<char>::length(op);
                    if (m_src.compare(m_pos, len, op) == 0) {
                        if (op[0] == '(' || op[0] == '[' || op[0] == '{')
                            ++depth;
                        if ((op[0] == ')' || op[0] == ']' || op[0] == '}') && depth > 0)
                            --depth;
                        m_tokens.push_back({Token::Op, op, m_line});
                        advanceTo(m_pos + len);
                        found = true;
                        break;
                    }
                }
                if (!found)
                    throw ChatTemplateError(m_line, std::string("unexpected character '") + c + "'");
            }
        }
    }

    void lexNumber()
    {
        size_t e = m_pos;
        bool isFloat = false;
        auto digits = [&] {
            while (e < m_src.size() &&
                   (std::isdigit(static_cast<unsigned char>(m_src[e])) || m_src[e] == '_'))
                ++e;
        };
        digits();
        if (e + 1 < m_src.size() && m_src[e] == '.' &&
            std::isdigit(static_cast<unsigned char>(m_src[e + 1]))) {
            isFloat = true;
            ++e;
            digits();
        }
        if (e < m_src.size() && (m_src[e] == 'e' || m_src[e] == 'E')) {
            size_t x = e + 1;
            if (x < m_src.size() && (m_src[x] == '+' || m_src[x] == '-'))
                ++x;
            if (x < m_src.size() && std::isdigit(static_cast<unsigned char>(m_src[x]))) {
                isFloat = true;
                e = x;
                digits();
            }
        }
        std::string text;
        for (size_t i = m_pos; i < e; ++i) {
            if (m_src[i] != '_')
                text.push_back(m_src[i]);
        }
        Token t{isFloat ? Token::Float : Token::Int, text, m_line};
        if (isFloat) {
            t.f = std::stod(text);
        } else {
            auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), t.i);
            if (ec != std::errc())
                throw ChatTemplateError(m_line, "integer literal out of range");
        }
        m_tokens.push_back(t);
        advanceTo(e);
    }

    void lexString(char quote)
    {
        std::string out;
        size_t p = m_pos + 1;
        while (true) {
            if (p >= m_src.size())
                throw ChatTemplateError(m_line, "unterminated string");
            const char c = m_src[p];
            if (c == quote)
                break;
            if (c == '\\' && p + 1 < m_src.size()) {
                const char n = m_src[p + 1];
                p += 2;
                switch (n) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '\'':
                    out.push_back('\'');
                    break;
                case '"':
                    out.push_back('"');
                    break;
                case '\n':
                    break;
                case 'u':
                case 'x': {
                    const size_t len = n == 'u' ? 4 : 2;
                    if (p + len > m_src.size())
                        throw ChatTemplateError(m_line, "bad escape in string");
                    unsigned cp = 0;
                    auto [ptr, ec] = std::from_chars(m_src.data() + p, m_src.data() + p + len, cp, 16);
                    if (ec != std::errc() || ptr != m_src.data() + p + len)
                        throw ChatTemplateError(m_line, "bad escape in string");
                    utf8::append(out, cp);
                    p += len;
                    break;
                }
                default:
                    out.push_back('\\');
                    out.push_back(n);
                }
                continue;
            }
            out.push_back(c);
            ++p;
        }
        m_tokens.push_back({Token::String, out, m_line});
        advanceTo(p + 1);
    }

    const std::string &m_src;
    size_t m_pos = 0;
    int m_line = 1;
    std::vector<Token> m_tokens;
};

class Parser
{
public:
    explicit Parser(std::vector<Token> tokens) : m_t(std::move(tokens)) {}

    Body parseAll()
    {
        Body body = parseBody({});
        if (peek().kind != Token::End)
            fail("unexpected {% " + m_endTag + " %}");
        return body;
    }

private:
    [[noreturn]] void fail(const std::string &message) const
    {
        throw ChatTemplateError(peek().line, message);
    }
    const Token &peek(size_t ahead = 0) const { return m_t[std::min(m_i + ahead, m_t.size() - 1)]; }
    const Token &take() { return m_t[m_i < m_t.size() - 1 ? m_i++ : m_i]; }
    bool isOp(const char *op, size_t ahead = 0) const
    {
        return peek(ahead).kind == Token::Op && peek(ahead).text == op;
    }
    bool isName(const char *name, size_t ahead = 0) const
    {
        return peek(ahead).kind == Token::Name && peek(ahead).text == name;
    }
    bool eatOp(const char *op)
    {
        if (!isOp(op))
            return false;
        ++m_i;
        return true;
    }
    bool eatName(const char *name)
    {
        if (!isName(name))
            return false;
        ++m_i;
        return true;
    }
    void expectOp(const char *op)
    {
        if (!eatOp(op))
            fail(std::string("expected '") + op + "'");
    }
    std::string expectName()
    {
        if (peek().kind != Token::Name)
            fail("expected a name");
        return take().text;
    }
    void expectBlockEnd()
    {
        if (peek().kind != Token::BlockEnd)
            fail("expected '%}'");
        ++m_i;
    }

    struct DepthGuard
    {
        explicit DepthGuard(Parser &p) : parser(p)
        {
            if (++parser.m_depth > kMaxNesting)
                parser.fail("template nested too deeply");
        }
        ~DepthGuard() { --parser.m_depth; }
        Parser &parser;
    };

    // Parses statements until a block tag whose keyword is in `enders`; leaves m_i on that
    // keyword (after "{%") and records it in m_endTag.
    Body parseBody(const std::vector<std::string> &enders)
    {
        DepthGuard guard(*this);
        Body body;
        while (true) {
            const Token &t = peek();
            if (t.kind == Token::End) {
                if (!enders.empty())
                    fail("missing {% " + enders.back() + " %}");
                return body;
            }
            if (t.kind == Token::Text) {
                auto s = std::make_unique<Stmt>();
                s->kind = Stmt::Text;
                s->line = t.line;
                s->text = t.text;
                body.push_back(std::move(s));
                ++m_i;
                continue;
            }
            if (t.kind == Token::VarBegin) {
                ++m_i;
                auto s = std::make_unique<Stmt>();
                s->kind = Stmt::Output;
                s->line = t.line;
                s->expr = parseExpr();
                if (peek().kind != Token::VarEnd)
                    fail("expected '}}'");
                ++m_i;
                body.push_back(std::move(s));
                continue;
            }
            if (t.kind != Token::BlockBegin)
                fail("unexpected token");
            const Token &keyword = peek(1);
            if (keyword.kind != Token::Name)
                fail("expected a statement name");
            for (const auto &e : enders) {
                if (keyword.text == e) {
                    m_i += 2;
                    m_endTag = e;
                    return body;
                }
            }
            m_i += 2;
            if (auto s = parseStatement(keyword.text, keyword.line))
                body.push_back(std::move(s));
        }
    }

    StmtPtr parseStatement(const std::string &keyword, int line)
    {
        auto s = std::make_unique<Stmt>();
        s->line = line;
        if (keyword == "if") {
            s->kind = Stmt::If;
            ExprPtr cond = parseExpr();
            expectBlockEnd();
            while (true) {
                Body body = parseBody({"elif", "else", "endif"});
                s->branches.emplace_back(std::move(cond), std::move(body));
                if (m_endTag == "elif") {
                    cond = parseExpr();
                    expectBlockEnd();
                    continue;
                }
                if (m_endTag == "else") {
                    expectBlockEnd();
                    s->elseBody = parseBody({"endif"});
                }
                expectBlockEnd();
                break;
            }
        } else if (keyword == "for") {
            s->kind = Stmt::For;
            s->targets.push_back(expectName());
            while (eatOp(","))
                s->targets.push_back(expectName());
            if (!eatName("in"))
                fail("expected 'in'");
            s->expr = parseTernaryless();
            if (eatName("if"))
                s->condition = parseExpr();
            if (eatName("recursive"))
                fail("recursive loops are not supported");
            expectBlockEnd();
            s->body = parseBody({"else", "endfor"});
            if (m_endTag == "else") {
                expectBlockEnd();
                s->elseBody = parseBody({"endfor"});
            }
            expectBlockEnd();
        } else if (keyword == "set") {
            const std::string first = expectName();
            if (eatOp(".")) {
                s->kind = Stmt::Set;
                auto target = std::make_unique<Expr>();
                target->kind = Expr::Name;
                target->name = first;
                target->line = line;
                s->attrTarget = std::move(target);
                s->attr = expectName();
                expectOp("=");
                s->expr = parseExpr();
                expectBlockEnd();
            } else {
                s->targets.push_back(first);
                while (eatOp(","))
                    s->targets.push_back(expectName());
                if (eatOp("=")) {
                    s->kind = Stmt::Set;
                    s->expr = parseTuple();
                    expectBlockEnd();
                } else {
                    s->kind = Stmt::SetBlock;
                    while (eatOp("|"))
                        s->filters.push_back(parseFilterCall(nullptr));
                    expectBlockEnd();
                    s->body = parseBody({"endset"});
                    expectBlockEnd();
                }
            }
        } else if (keyword == "macro") {
            s->kind = Stmt::Macro;
            s->targets.push_back(expectName());
            s->params = parseParams();
            expectBlockEnd();
            s->body = parseBody({"endmacro"});
            if (peek().kind == Token::Name)
                ++m_i;
            expectBlockEnd();
        } else if (keyword == "call") {
            s->kind = Stmt::CallBlock;
            if (isOp("("))
                s->params = parseParams();
            s->expr = parseExpr();
            if (s->expr->kind != Expr::Call)
                fail("{% call %} needs a macro call");
            expectBlockEnd();
            s->body = parseBody({"endcall"});
            expectBlockEnd();
        } else if (keyword == "filter") {
            s->kind = Stmt::FilterBlock;
            s->filters.push_back(parseFilterCall(nullptr));
            while (eatOp("|"))
                s->filters.push_back(parseFilterCall(nullptr));
            expectBlockEnd();
            s->body = parseBody({"endfilter"});
            expectBlockEnd();
        } else if (keyword == "break" || keyword == "continue") {
            s->kind = keyword == "break" ? Stmt::Break : Stmt::Continue;
            expectBlockEnd();
        } else if (keyword == "generation") {
            // A marker some templates use to tag assistant text; renders its body.
            s->kind = Stmt::Scope;
            expectBlockEnd();
            s->body = parseBody({"endgeneration"});
            expectBlockEnd();
        } else if (keyword == "include" || keyword == "import" || keyword == "from" || keyword == "extends" ||
                   keyword == "block") {
            fail("'" + keyword + "' is not allowed in a chat template");
        } else {
            fail("unknown statement '" + keyword + "'");
        }
        return s;
    }

    std::vector<std::pair<std::string, ExprPtr>> parseParams()
    {
        std::vector<std::pair<std::string, ExprPtr>> params;
        expectOp("(");
        while (!isOp(")")) {
            std::string name = expectName();
            ExprPtr def;
            if (eatOp("="))
                def = parseExpr();
            params.emplace_back(std::move(name), std::move(def));
            if (!eatOp(","))
                break;
        }
        expectOp(")");
        return params;
    }

    ExprPtr make(Expr::Kind kind, int line)
    {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->line = line;
        return e;
    }

    // Records the height of a node built around earlier ones. Operator, attribute, call and
    // filter chains (`a + b + …`, `a.b.c…`, `a | f | g …`) are built in loops, outside the
    // recursion that DepthGuard counts, so their height is checked here.
    ExprPtr sealed(ExprPtr e)
    {
        int below = 0;
        auto include = [&](const ExprPtr &child) {
            if (child)
                below = std::max(below, child->height);
        };
        for (const auto &c : e->children)
            include(c);
        for (const auto &c : e->args.positional)
            include(c);
        for (const auto &[name, c] : e->args.named)
            include(c);
        e->height = below + 1;
        if (e->height > kMaxNesting)
            fail("expression nested too deeply");
        return e;
    }

    // A tuple without parentheses (`set a = 1, 2`) or a plain expression.
    ExprPtr parseTuple()
    {
        const int line = peek().line;
        ExprPtr first = parseExpr();
        if (!isOp(","))
            return first;
        auto tuple = make(Expr::Tuple, line);
        tuple->children.push_back(std::move(first));
        while (eatOp(",")) {
            if (peek().kind == Token::BlockEnd)
                break;
            tuple->children.push_back(parseExpr());
        }
        return tuple;
    }

public:
    ExprPtr parseExpr()
    {
        DepthGuard guard(*this);
        const int line = peek().line;
        ExprPtr value = parseOr();
        if (isName("if")) {
            ++m_i;
            auto cond = make(Expr::Cond, line);
            cond->children.push_back(parseOr());
            cond->children.push_back(std::move(value));
            cond->children.push_back(eatName("else") ? parseExpr() : nullptr);
            return cond;
        }
        return value;
    }

private:
    // The iterable of a for loop: no inline if (that is the loop filter).
    ExprPtr parseTernaryless() { return parseOr(); }

    ExprPtr parseOr()
    {
        ExprPtr left = parseAnd();
        while (isName("or")) {
            auto e = make(Expr::Or, take().line);
            e->children.push_back(std::move(left));
            e->children.push_back(parseAnd());
            left = sealed(std::move(e));
        }
        return left;
    }

    ExprPtr parseAnd()
    {
        ExprPtr left = parseNot();
        while (isName("and")) {
            auto e = make(Expr::And, take().line);
            e->children.push_back(std::move(left));
            e->children.push_back(parseNot());
            left = sealed(std::move(e));
        }
        return left;
    }

    ExprPtr parseNot()
    {
        if (isName("not")) {
            DepthGuard guard(*this);
            auto e = make(Expr::Not, take().line);
            e->children.push_back(parseNot());
            return e;
        }
        return parseCompare();
    }

    ExprPtr parseCompare()
    {
        const int line = peek().line;
        ExprPtr first = parseMath1();
        std::unique_ptr<Expr> cmp;
        while (true) {
            std::string op;
            if (peek().kind == Token::Op &&
                (peek().text == "==" || peek().text == "!=" || peek().text == "<" || peek().text == ">" ||
                 peek().text == "<=" || peek().text == ">=")) {
                op = take().text;
            } else if (isName("in")) {
                ++m_i;
                op = "in";
            } else if (isName("not") && isName("in", 1)) {
                m_i += 2;
                op = "not in";
            } else {
                break;
            }
            if (!cmp) {
                cmp = make(Expr::Compare, line);
                cmp->children.push_back(std::move(first));
            }
            cmp->ops.push_back(op);
            cmp->children.push_back(parseMath1());
        }
        return cmp ? sealed(std::move(cmp)) : std::move(first);
    }

    ExprPtr binary(const std::string &op, ExprPtr left, ExprPtr right, int line)
    {
        auto e = make(Expr::Binary, line);
        e->name = op;
        e->children.push_back(std::move(left));
        e->children.push_back(std::move(right));
        return sealed(std::move(e));
    }

    ExprPtr parseMath1()
    {
        ExprPtr left = parseConcat();
        while (isOp("+") || isOp("-")) {
            const Token &t = take();
            left = binary(t.text, std::move(left), parseConcat(), t.line);
        }
        return left;
    }

    ExprPtr parseConcat()
    {
        ExprPtr left = parseMath2();
        while (isOp("~")) {
            const Token &t = take();
            left = binary("~", std::move(left), parseMath2(), t.line);
        }
        return left;
    }

    ExprPtr parseMath2()
    {
        ExprPtr left = parsePow();
        while (isOp("*") || isOp("/") || isOp("//") || isOp("%")) {
            const Token &t = take();
            left = binary(t.text, std::move(left), parsePow(), t.line);
        }
        return left;
    }

    ExprPtr parsePow()
    {
        ExprPtr left = parseUnary(true);
        while (isOp("**")) {
            const Token &t = take();
            left = binary("**", std::move(left), parseUnary(true), t.line);
        }
        return left;
    }

    ExprPtr parseUnary(bool withFilter)
    {
        DepthGuard guard(*this);
        ExprPtr node;
        if (isOp("-") || isOp("+")) {
            const Token &t = take();
            node = make(t.text == "-" ? Expr::Neg : Expr::Pos, t.line);
            node->children.push_back(parseUnary(false));
        } else {
            node = parsePostfix(parsePrimary());
        }
        if (withFilter)
            node = parseFilterExpr(std::move(node));
        return node;
    }

    ExprPtr parsePrimary()
    {
        const Token &t = peek();
        if (t.kind == Token::Name) {
            ++m_i;
            auto e = make(Expr::Literal, t.line);
            if (t.text == "true" || t.text == "True")
                e->value = true;
            else if (t.text == "false" || t.text == "False")
                e->value = false;
            else if (t.text == "none" || t.text == "None")
                e->value = nullptr;
            else {
                e->kind = Expr::Name;
                e->name = t.text;
            }
            return e;
        }
        if (t.kind == Token::String) {
            auto e = make(Expr::Literal, t.line);
            std::string s;
            while (peek().kind == Token::String)
                s += take().text;
            e->value = std::move(s);
            return e;
        }
        if (t.kind == Token::Int || t.kind == Token::Float) {
            ++m_i;
            auto e = make(Expr::Literal, t.line);
            if (t.kind == Token::Int)
                e->value = t.i;
            else
                e->value = t.f;
            return e;
        }
        if (isOp("(")) {
            ++m_i;
            if (eatOp(")"))
                return make(Expr::Tuple, t.line);
            ExprPtr first = parseExpr();
            if (eatOp(")"))
                return first;
            auto tuple = make(Expr::Tuple, t.line);
            tuple->children.push_back(std::move(first));
            while (eatOp(",")) {
                if (isOp(")"))
                    break;
                tuple->children.push_back(parseExpr());
            }
            expectOp(")");
            return tuple;
        }
        if (isOp("[")) {
            ++m_i;
            auto list = make(Expr::List, t.line);
            while (!isOp("]")) {
                list->children.push_back(parseExpr());
                if (!eatOp(","))
                    break;
            }
            expectOp("]");
            return list;
        }
        if (isOp("{")) {
            ++m_i;
            auto dict = make(Expr::Dict, t.line);
            while (!isOp("}")) {
                dict->children.push_back(parseExpr());
                expectOp(":");
                dict->children.push_back(parseExpr());
                if (!eatOp(","))
                    break;
            }
            expectOp("}");
            return dict;
        }
        fail("unexpected '" + t.text + "' in expression");
    }

    ExprPtr parsePostfix(ExprPtr node)
    {
        while (true) {
            if (isOp(".")) {
                const int line = take().line;
                auto e = make(Expr::GetAttr, line);
                if (peek().kind == Token::Int) {
                    e->kind = Expr::GetItem;
                    e->children.push_back(std::move(node));
                    auto index = make(Expr::Literal, line);
                    index->value = take().i;
                    e->children.push_back(std::move(index));
                } else {
                    e->name = expectName();
                    e->children.push_back(std::move(node));
                }
                node = sealed(std::move(e));
            } else if (isOp("[")) {
                node = sealed(parseSubscript(std::move(node)));
            } else if (isOp("(")) {
                auto call = make(Expr::Call, peek().line);
                call->args = parseCallArgs();
                call->children.push_back(std::move(node));
                node = sealed(std::move(call));
            } else {
                return node;
            }
        }
    }

    ExprPtr parseSubscript(ExprPtr node)
    {
        const int line = take().line;
        ExprPtr parts[3];
        int colons = 0;
        if (!isOp(":"))
            parts[0] = parseExpr();
        while (eatOp(":")) {
            ++colons;
            if (colons > 2)
                fail("bad slice");
            if (!isOp(":") && !isOp("]"))
                parts[colons] = parseExpr();
        }
        expectOp("]");
        if (colons == 0) {
            auto e = make(Expr::GetItem, line);
            e->children.push_back(std::move(node));
            e->children.push_back(std::move(parts[0]));
            return e;
        }
        auto e = make(Expr::Slice, line);
        e->children.push_back(std::move(node));
        for (auto &p : parts)
            e->children.push_back(std::move(p));
        return e;
    }

    CallArgs parseCallArgs()
    {
        CallArgs args;
        expectOp("(");
        while (!isOp(")")) {
            if (peek().kind == Token::Name && isOp("=", 1)) {
                std::string name = take().text;
                ++m_i;
                args.named.emplace_back(std::move(name), parseExpr());
            } else {
                args.positional.push_back(parseExpr());
            }
            if (!eatOp(","))
                break;
        }
        expectOp(")");
        return args;
    }

    ExprPtr parseFilterCall(ExprPtr operand)
    {
        auto e = make(Expr::Filter, peek().line);
        e->name = expectName();
        while (eatOp("."))
            e->name += "." + expectName();
        if (isOp("("))
            e->args = parseCallArgs();
        e->children.push_back(std::move(operand));
        return sealed(std::move(e));
    }

    ExprPtr parseFilterExpr(ExprPtr node)
    {
        while (true) {
            if (eatOp("|")) {
                node = parseFilterCall(std::move(node));
            } else if (isName("is")) {
                auto e = make(Expr::Test, take().line);
                e->negated = eatName("not");
                e->name = expectName();
                if (isOp("(")) {
                    e->args = parseCallArgs();
                } else if (peek().kind == Token::String || peek().kind == Token::Int ||
                           peek().kind == Token::Float ||
                           (peek().kind == Token::Name && !isName("and") && !isName("or") &&
                            !isName("else") && !isName("if") && !isName("in") && !isName("is") &&
                            !isName("not"))) {
                    // `x is equalto 3`, `x is sameas none`: one argument without parentheses.
                    e->args.positional.push_back(parsePostfix(parsePrimary()));
                }
                e->children.push_back(std::move(node));
                node = sealed(std::move(e));
            } else if (isOp("(")) {
                auto call = make(Expr::Call, peek().line);
                call->args = parseCallArgs();
                call->children.push_back(std::move(node));
                node = sealed(std::move(call));
            } else {
                return node;
            }
        }
    }

    std::vector<Token> m_t;
    size_t m_i = 0;
    std::string m_endTag;
    int m_depth = 0;
};

} // namespace

Body parseTemplate(const std::string &source)
{
    Parser parser(Lexer(source).run());
    return parser.parseAll();
}

} // namespace quelton::ml::jinja
