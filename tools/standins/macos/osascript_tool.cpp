#include "tools/standins/macos/osascript_tool.h"

#include <chrono>
#include <map>
#include <optional>
#include <string_view>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tools/standins/macos/shell_emulation.h"

namespace qirvo::macos_tools {

namespace {

constexpr const char* kUserCanceled = "0:42: execution error: User canceled. (-128)\n";
constexpr const char* kAuthorizationFailed =
    "0:42: execution error: The administrator user name or password was incorrect. (-60007)\n";

struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// AppleScript's "quoted form of": single quotes, with each ' written as '\''.
std::string quotedForm(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Token {
  enum Kind { Text, Word, Ampersand } kind;
  std::string value;
};

std::vector<Token> tokenize(const std::string& s) {
  std::vector<Token> tokens;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '&') {
      tokens.push_back({Token::Ampersand, "&"});
      ++i;
    } else if (c == '"') {
      std::string text;
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
          const char e = s[++i];
          text += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
        } else {
          text += s[i];
        }
      }
      if (i >= s.size()) throw ScriptError("Expected \"\"\" but found end of script. (-2741)");
      ++i;
      tokens.push_back({Token::Text, text});
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      tokens.push_back({Token::Word, s.substr(i, j - i)});
      i = j;
    } else {
      throw ScriptError(std::string("Expected expression but found unknown token \"") + c + "\". (-2741)");
    }
  }
  return tokens;
}

// The statement forms the emulator reads. Read by hand: the words are plain
// ASCII, and a word is [A-Za-z0-9_]+.
constexpr std::string_view kSet = "set ";
constexpr std::string_view kTo = " to ";
constexpr std::string_view kShell = "do shell script ";
constexpr std::string_view kItem = "item ";
constexpr std::string_view kOfArgv = " of argv";

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One or more characters of a single line.
bool isLineText(std::string_view s) { return !s.empty() && s.find_first_of("\r\n") == std::string_view::npos; }

// "set <word> to <text>": the word and the text.
std::optional<std::pair<std::string, std::string>> matchSet(const std::string& s) {
  if (!s.starts_with(kSet)) return std::nullopt;
  size_t i = kSet.size();
  while (i < s.size() && isWordChar(s[i])) ++i;
  if (i == kSet.size() || s.compare(i, kTo.size(), kTo) != 0) return std::nullopt;
  std::string text = s.substr(i + kTo.size());
  if (!isLineText(text)) return std::nullopt;
  return std::pair{s.substr(kSet.size(), i - kSet.size()), std::move(text)};
}

// "item <digits> of argv".
bool isArgvItem(std::string_view s) {
  if (!s.starts_with(kItem) || !s.ends_with(kOfArgv) || s.size() <= kItem.size() + kOfArgv.size()) return false;
  for (size_t i = kItem.size(); i < s.size() - kOfArgv.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

class Script {
 public:
  Script(std::vector<std::string> runArgs, StateStore& store) : argv_(std::move(runArgs)), store_(store) {}

  ToolResult run(const std::vector<std::string>& statements) {
    std::vector<std::string> body = statements;
    if (!body.empty() && body.front() == "on run argv") {
      if (body.back() != "end run") throw ScriptError("Expected \"end\" but found end of script. (-2741)");
      body = std::vector<std::string>(body.begin() + 1, body.end() - 1);
    }
    ToolResult last;
    for (const auto& statement : body) {
      if (const auto set = matchSet(statement); set && isArgvItem(set->second)) {
        const std::string digits = set->second.substr(kItem.size(), set->second.size() - kItem.size() - kOfArgv.size());
        const size_t n = std::stoul(digits);
        if (n < 1 || n > argv_.size())
          throw ScriptError("Can’t get item " + digits + " of the run arguments. (-1728)");
        vars_[set->first] = argv_[n - 1];
      } else if (statement.starts_with(kShell) && isLineText(std::string_view(statement).substr(kShell.size()))) {
        last = doShellScript(statement.substr(kShell.size()));
        if (last.exitCode != 0) return last;
      } else if (set) {
        auto tokens = tokenize(set->second);
        size_t pos = 0;
        vars_[set->first] = expression(tokens, pos);
        if (pos != tokens.size()) throw ScriptError("Expected end of line. (-2741)");
      } else {
        throw ScriptError("The emulator does not understand \"" + statement + "\". (-2741)");
      }
    }
    return last;
  }

 private:
  std::string term(const std::vector<Token>& t, size_t& pos) {
    if (pos >= t.size()) throw ScriptError("Expected expression but found end of line. (-2741)");
    const Token& tok = t[pos++];
    if (tok.kind == Token::Text) return tok.value;
    if (tok.kind == Token::Word && tok.value == "quoted" && pos + 1 < t.size() &&
        t[pos].value == "form" && t[pos + 1].value == "of") {
      pos += 2;
      return quotedForm(term(t, pos));
    }
    if (tok.kind == Token::Word) {
      auto it = vars_.find(tok.value);
      if (it == vars_.end()) throw ScriptError("The variable " + tok.value + " is not defined. (-2753)");
      return it->second;
    }
    throw ScriptError("Expected expression but found \"&\". (-2741)");
  }

  std::string expression(const std::vector<Token>& t, size_t& pos) {
    std::string value = term(t, pos);
    while (pos < t.size() && t[pos].kind == Token::Ampersand) {
      ++pos;
      value += term(t, pos);
    }
    return value;
  }

  ToolResult doShellScript(const std::string& text) {
    auto tokens = tokenize(text);
    size_t pos = 0;
    const std::string commandLine = expression(tokens, pos);
    bool admin = false;
    if (pos < tokens.size()) {
      if (tokens.size() - pos == 3 && tokens[pos].value == "with" && tokens[pos + 1].value == "administrator" &&
          tokens[pos + 2].value == "privileges")
        admin = true;
      else
        throw ScriptError("The emulator knows only \"with administrator privileges\" after do shell script. (-2741)");
    }
    if (admin && !prompted_) {
      prompted_ = true;
      if (ToolResult refused; promptRefused(refused)) return refused;
    }
    ToolResult r = runShellCommandLine(commandLine, store_, admin);
    if (r.exitCode != 0) {
      std::string message = trim(r.err);
      if (message.empty()) message = "The command exited with a non-zero status.";
      return {1, {}, "0:" + std::to_string(text.size()) + ": execution error: " + message + " (" +
                         std::to_string(r.exitCode) + ")\n"};
    }
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return {0, out.empty() ? std::string() : out + "\n", {}};
  }

  // Holds the administrator prompt and answers it as the state says.
  bool promptRefused(ToolResult& refused) {
    const json config = store_.read()["osascript"];
    const int delayMs = config.value("delayMs", 0);
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const std::string mode = config.value("mode", "grant");
    if (mode == "deny") {
      refused = {1, {}, kUserCanceled};
      return true;
    }
    if (mode == "fail") {
      std::string message = config.value("failMessage", std::string(kAuthorizationFailed));
      if (message.empty() || message.back() != '\n') message += "\n";
      refused = {1, {}, message};
      return true;
    }
    return false;  // grant, and delay once its time is up
  }

  std::vector<std::string> argv_;
  StateStore& store_;
  std::map<std::string, std::string> vars_;
  bool prompted_ = false;
};

}  // namespace

ToolResult runOsascript(const std::vector<std::string>& args, StateStore& store) {
  std::vector<std::string> statements;
  size_t i = 0;
  for (; i < args.size() && args[i] == "-e"; i += 2) {
    if (i + 1 >= args.size()) return {1, {}, "osascript: option requires an argument -- e\n"};
    std::string text = args[i + 1];
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      statements.push_back(trim(text.substr(start, nl - start)));
    statements.push_back(trim(text.substr(start)));
  }
  if (statements.empty()) return {1, {}, "osascript: the emulator runs only -e scripts\n"};
  std::erase(statements, std::string());
  try {
    return Script(std::vector<std::string>(args.begin() + static_cast<long>(i), args.end()), store).run(statements);
  } catch (const ScriptError& e) {
    return {1, {}, std::string("0:1: syntax error: ") + e.what() + "\n"};
  }
}

}  // namespace qirvo::macos_tools
