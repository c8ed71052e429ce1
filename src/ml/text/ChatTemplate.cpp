#include "ml/text/ChatTemplate.h"

#include "ml/text/JinjaAst.h"
#include "ml/text/JinjaInterpreter.h"

namespace quelton::ml {

ChatTemplateError::ChatTemplateError(int line, const std::string &message)
    : std::runtime_error("chat template line " + std::to_string(line) + ": " + message), m_line(line)
{}

struct ChatTemplate::Program
{
    jinja::Body body;
};

ChatTemplate::ChatTemplate(std::shared_ptr<const Program> program) : m_program(std::move(program)) {}
ChatTemplate::ChatTemplate(ChatTemplate &&) noexcept = default;
ChatTemplate &ChatTemplate::operator=(ChatTemplate &&) noexcept = default;
ChatTemplate::~ChatTemplate() = default;

ChatTemplate ChatTemplate::compile(std::string source)
{
    auto program = std::make_shared<Program>();
    program->body = jinja::parseTemplate(source);
    return ChatTemplate(std::move(program));
}

std::string ChatTemplate::render(const Json &context) const
{
    return render(context, Limits{});
}

std::string ChatTemplate::render(const Json &context, const Limits &limits) const
{
    jinja::Interpreter interpreter(limits, context);
    try {
        return interpreter.render(m_program->body);
    } catch (const ChatTemplateError &) {
        throw;
    } catch (const std::exception &e) {
        throw ChatTemplateError(interpreter.currentLine, e.what());
    }
}

} // namespace quelton::ml
