// Running a tool given as the system's shell line: split into words as the shell would, run without one.
#include "tlibc_proc_line.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "tlibc_fixed_path.h"
#include "tlibc_proc.h"
#include "tlibc_tmp_names.h"

namespace tlibc {

// Runs a tool from a line with "%s" places, without a shell. RunLine splits the line into tokens
// before the values go in, so a blank, quote or ">" inside a value stays plain text. It then turns
// redirections into sinks, expands the other tokens into arguments, looks the program up in PATH
// and hands all to TLIBCProcRun. ToolLine builds a text form of the line for the result; that text
// is not what gets run.
ToolWords::ToolWords(const char *word)
{
    if (word != nullptr && *word != '\0') words.emplace_back(word);
}

ToolWords::ToolWords(const std::string &word)
{
    if (!word.empty()) words.push_back(word);
}

// Empty words are dropped, so a list of "-a", "" and "b" gives two words.
ToolWords::ToolWords(std::vector<std::string> list)
{
    for (auto &w : list) {
        if (!w.empty()) words.push_back(std::move(w));
    }
}

// A program that itself exits with 255 gives the same number as one that did not start; the
// started field tells them apart.
int ToolResult::ExitCode() const
{
    if (!started) return 255;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

namespace {

// A piece of a shell word: literal text (quotes removed) or a value.
struct Piece {
    bool isValue = false;
    std::string text;
    bool quoted = false;
    // Which "%s" of the line this is, counted from 0; it picks the entry in the caller's values.
    size_t index = 0;
};
using Token = std::vector<Piece>;

// The line's words as the shell splits them, before the values go in.
std::vector<Token> Tokenize(const char *line)
{
    std::vector<Token> tokens;
    Token cur;
    bool inToken = false;
    char quote = 0;
    size_t nextValue = 0;
    auto literal = [&](char c, bool quoted) {
        // Literal text after a value needs a piece of its own to keep the order: "a%sb" becomes
        // three pieces.
        if (cur.empty() || cur.back().isValue) cur.push_back(Piece{});
        if (c != 0) cur.back().text += c;
        cur.back().quoted = cur.back().quoted || quoted;
        inToken = true;
    };
    for (const char *p = line; *p != '\0'; ++p) {
        char c = *p;
        if (quote == 0 && (c == ' ' || c == '\t')) {
            if (inToken) tokens.push_back(std::move(cur));
            cur.clear();
            inToken = false;
        } else if (c == '%' && p[1] == 's') {
            // A "%s" counts inside quotes too. ToolLine numbers the places in the same way, and
            // the two must stay in step.
            cur.push_back(Piece{true, "", false, nextValue++});
            inToken = true;
            ++p;
        } else if (quote != 0 && c == quote) {
            quote = 0;
        } else if (quote == 0 && (c == '\'' || c == '"')) {
            quote = c;
            // The opening quote adds no character but leaves a quoted piece, so that '' still
            // gives an empty word.
            literal(0, true);
        } else {
            // Backslash, "$", ";" and "|" have no special meaning here and go into the word as
            // they are.
            literal(c, quote != 0);
        }
    }
    if (inToken) tokens.push_back(std::move(cur));
    return tokens;
}

const std::vector<std::string> &ValueWords(const std::vector<ToolWords> &values, size_t index)
{
    // Static because a reference is returned. A "%s" with no matching value acts as an empty one.
    static const std::vector<std::string> none;
    return index < values.size() ? values[index].words : none;
}

// The words of one token once its values are in: a value of several words
// splits it, an empty value on its own gives none.
std::vector<std::string> Expand(const Token &token, const std::vector<ToolWords> &values)
{
    std::vector<std::string> words;
    std::string cur;
    bool have = false;
    for (const Piece &piece : token) {
        if (!piece.isValue) {
            cur += piece.text;
            have = have || piece.quoted || !piece.text.empty();
            continue;
        }
        const auto &list = ValueWords(values, piece.index);
        for (size_t i = 0; i < list.size(); ++i) {
            // Text before the value joins its first word and text after it the last: "-o%s.x" with
            // the words "a" and "b" gives "-oa" and "b.x".
            if (i > 0) words.push_back(std::exchange(cur, std::string()));
            cur += list[i];
            have = true;
        }
    }
    if (have) words.push_back(cur);
    return words;
}

}  // namespace

// Words are joined with blanks and not quoted again, so a value "a b" looks like two words here
// although the tool gets one.
std::string ToolLine(const char *line, const std::vector<ToolWords> &values)
{
    std::string text;
    size_t index = 0;
    for (const char *p = line; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            const auto &list = ValueWords(values, index++);
            for (size_t i = 0; i < list.size(); ++i) text += (i > 0 ? " " : "") + list[i];
            ++p;
        } else {
            text += *p;
        }
    }
    return text;
}

namespace {

// The length of a redirection operator at the start of an unquoted word
// ("2>>", "2>", ">>", ">"), with the stream it redirects; 0 when none.
size_t RedirectionOperator(const Token &token, int *stream, bool *append)
{
    // A quoted ">" or one that came from a value is an ordinary argument.
    if (token.empty() || token[0].isValue || token[0].quoted) return 0;
    const std::string &t = token[0].text;
    size_t at = 0;
    *stream = 1;
    if (t.size() > 1 && t[0] == '2' && t[1] == '>') {
        *stream = 2;
        at = 1;
    }
    if (at >= t.size() || t[at] != '>') return 0;
    *append = at + 1 < t.size() && t[at + 1] == '>';
    // The length includes the stream digit: "2>>log" gives 3 with append set, ">f" gives 1.
    return at + (*append ? 2 : 1);
}

void SinkTo(TLIBC_RUN_SINK &sink, const std::string &path, bool append)
{
    // Drops the capture mode or an earlier redirection of the same stream, so the last one on the
    // line counts.
    sink = {};
    if (path == "/dev/null") return;
    sink.mode = append ? TLIBC_RUN_APPEND : TLIBC_RUN_WRITE;
    sink.path = path;
    // Others can write in "/tmp": a link planted there must not aim the
    // tool's output at another file, and what another user put at the name
    // is set aside, so that the output goes to root's own file.
    sink.noFollow = path.rfind(TLIBC_TMP_DIR "/", 0) == 0;
    if (sink.noFollow) tlibc::SetAsideForeign(path.c_str(), S_IFREG);
}

std::string ProgramPath(const std::string &name)
{
    if (name.find('/') != std::string::npos) return name;
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
    size_t from = 0;
    // The "<=" lets an empty last entry be tried: "/bin:" looks in "/bin" and then in the current
    // directory, which is what an empty entry stands for.
    while (from <= dirs.size()) {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos) to = dirs.size();
        std::string dir = dirs.substr(from, to - from);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
    }
    // Found nowhere: the bare name is left for the runner to deal with.
    return name;
}

}  // namespace

namespace {

ToolResult RunLine(const char *line, const std::vector<ToolWords> &values, const std::string *input, bool asCaller)
{
    ToolResult result;
    result.line = ToolLine(line, values);

    TLIBC_RUN run;
    if (input != nullptr) {
        run.hasInput = true;
        run.input = *input;
    }
    run.asCaller = asCaller;
    run.out.mode = asCaller ? TLIBC_RUN_INHERIT : TLIBC_RUN_CAPTURE;
    if (asCaller) run.err.mode = TLIBC_RUN_INHERIT;
    std::vector<Token> tokens = Tokenize(line);
    bool broken = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        int stream = 1;
        bool append = false;
        size_t opLen = RedirectionOperator(tokens[i], &stream, &append);
        if (opLen == 0) {
            for (auto &w : Expand(tokens[i], values)) run.argv.push_back(std::move(w));
            continue;
        }
        Token rest = tokens[i];
        // What follows the operator is the file: "2>/tmp/x" leaves "/tmp/x", while "2> x" leaves
        // an empty piece and the next token is taken below.
        rest[0].text.erase(0, opLen);
        if (stream == 2 && rest.size() == 1 && rest[0].text == "&1") {
            run.err.mode = TLIBC_RUN_TO_OUT;
            continue;
        }
        std::vector<std::string> target = Expand(rest, values);
        if (target.empty() && i + 1 < tokens.size()) target = Expand(tokens[++i], values);
        SinkTo(stream == 2 ? run.err : run.out, target.empty() ? std::string() : target[0], append);
        broken = broken || target.empty();  // the shell refuses a redirection without a file
    }
    // Nothing is run, but the result still carries the line's text. Without the second test,
    // argv[0] below would not exist when every value was empty.
    if (broken || run.argv.empty()) return result;
    run.argv[0] = ProgramPath(run.argv[0]);

    TLIBCProcRun(&run);
    result.started = run.started;
    if (run.started) result.status = run.waitStatus;
    result.output = std::move(run.out.captured);
    return result;
}

}  // namespace

ToolResult ToolRun(const char *line, const std::vector<ToolWords> &values)
{
    return RunLine(line, values, nullptr, false);
}

ToolResult ToolRun(const char *line, const std::vector<ToolWords> &values, const std::string &input)
{
    return RunLine(line, values, &input, false);
}

// The tool writes to the caller's own streams, so its output is not captured; a redirection in the
// line still takes precedence.
ToolResult ToolRunAsCaller(const char *line, const std::vector<ToolWords> &values)
{
    return RunLine(line, values, nullptr, true);
}

// A newline at the very end starts no further line, but empty lines between others are kept:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> ToolLines(const std::string &output)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < output.size()) {
        size_t to = output.find('\n', from);
        if (to == std::string::npos) to = output.size();
        lines.push_back(output.substr(from, to - from));
        from = to + 1;
    }
    return lines;
}

}  // namespace tlibc
