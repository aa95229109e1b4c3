#include "tools/standins/macos/shell_emulation.h"

#include <sys/stat.h>

#include <sstream>
#include <stdexcept>
#include <vector>

#include "tools/standins/macos/file_tools.h"

namespace qirvo::macos_tools {

namespace {

struct SyntaxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Words = std::vector<std::string>;

ToolResult runPipeline(const std::string& text, StateStore& store, bool privileged);

// Index just past the ")" closing a "$(" whose body starts at i.
size_t skipSubstitution(const std::string& s, size_t i) {
  int depth = 1;
  char quote = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == '\\' && quote == '"') ++i;
      else if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i + 1;
    }
  }
  throw SyntaxError("unterminated $(");
}

// Splits at a top-level separator ("&&" or "|"), outside quotes and "$(...)".
std::vector<std::string> splitTopLevel(const std::string& s, const std::string& sep) {
  std::vector<std::string> parts;
  std::string current;
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      current += c;
      if (c == '\\' && quote == '"' && i + 1 < s.size()) current += s[++i];
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      current += c;
    } else if (c == '\\' && i + 1 < s.size()) {
      current += c;
      current += s[++i];
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '(') {
      size_t end = skipSubstitution(s, i + 2);
      current += s.substr(i, end - i);
      i = end - 1;
    } else if (s.compare(i, sep.size(), sep) == 0) {
      if (sep == "|" && i + 1 < s.size() && s[i + 1] == '|') throw SyntaxError("||");
      parts.push_back(current);
      current.clear();
      i += sep.size() - 1;
    } else {
      if (sep == "|" && std::string(";&<>`\n").find(c) != std::string::npos)
        throw SyntaxError(std::string("'") + c + "'");
      current += c;
    }
  }
  if (quote) throw SyntaxError("unterminated quote");
  parts.push_back(current);
  return parts;
}

std::string substitute(const std::string& body, StateStore& store, bool privileged) {
  ToolResult r = runPipeline(body, store, privileged);
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Words expandWords(const std::string& s, StateStore& store, bool privileged) {
  Words words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      size_t end = s.find('\'', i + 1);
      if (end == std::string::npos) throw SyntaxError("unterminated quote");
      word += s.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && std::string("$`\"\\").find(s[i + 1]) != std::string::npos) {
          word += s[++i];
        } else if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '(') {
          size_t end = skipSubstitution(s, i + 2);
          word += substitute(s.substr(i + 2, end - i - 3), store, privileged);
          i = end - 1;
        } else if (s[i] == '$' || s[i] == '`') {
          throw SyntaxError("parameter expansion");
        } else {
          word += s[i];
        }
      }
      if (i >= s.size()) throw SyntaxError("unterminated quote");
    } else if (c == '\\' && i + 1 < s.size()) {
      word += s[++i];
    } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '(') {
      // Unquoted substitution: kept as one word (the emulator does not split fields).
      size_t end = skipSubstitution(s, i + 2);
      word += substitute(s.substr(i + 2, end - i - 3), store, privileged);
      i = end - 1;
    } else if (c == '$' || c == '`' || c == '*' || c == '?' || c == '~') {
      throw SyntaxError(std::string("'") + c + "'");
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

ToolResult testCommand(Words args) {
  auto truth = [](bool b) { return ToolResult{b ? 0 : 1, {}, {}}; };
  if (args.size() == 1 && args[0].empty()) return truth(false);
  if (args.size() == 1) return truth(true);
  struct stat st {};
  if (args.size() == 2 && args[0] == "-n") return truth(!args[1].empty());
  if (args.size() == 2 && args[0] == "-z") return truth(args[1].empty());
  if (args.size() == 2 && args[0] == "-e") return truth(::lstat(args[1].c_str(), &st) == 0);
  if (args.size() == 2 && args[0] == "-f") return truth(::stat(args[1].c_str(), &st) == 0 && S_ISREG(st.st_mode));
  if (args.size() == 3 && args[1] == "=") return truth(args[0] == args[2]);
  if (args.size() == 3 && args[1] == "!=") return truth(args[0] != args[2]);
  return {2, {}, "test: unsupported expression\n"};
}

ToolResult shasum(const Words& args, const std::string& input) {
  size_t i = 1;
  bool sha256 = false;
  for (; i < args.size() && args[i][0] == '-'; ++i) {
    if (args[i] == "-a" && i + 1 < args.size()) sha256 = args[++i] == "256";
    else if (args[i] != "-b" && args[i] != "-t") return {1, {}, "shasum: unsupported option " + args[i] + "\n"};
  }
  if (!sha256) return {1, {}, "shasum: the emulator computes only -a 256\n"};
  ToolResult r;
  if (i == args.size()) r.out = sha256OfText(input) + "  -\n";
  for (; i < args.size(); ++i) {
    struct stat st {};
    if (::stat(args[i].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      r.err += "shasum: " + args[i] + ": No such file or directory\n";
      r.exitCode = 1;
      continue;
    }
    r.out += sha256OfFile(args[i]) + "  " + args[i] + "\n";
  }
  return r;
}

ToolResult cut(const Words& args, const std::string& input) {
  char delim = '\t';
  int field = 0, from = 0, to = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string a = args[i];
    auto value = [&](size_t prefix) { return a.size() > prefix ? a.substr(prefix) : (i + 1 < args.size() ? args[++i] : ""); };
    if (a.rfind("-d", 0) == 0) {
      std::string d = value(2);
      if (d.size() != 1) return {1, {}, "cut: bad delimiter\n"};
      delim = d[0];
    } else if (a.rfind("-f", 0) == 0) {
      field = std::atoi(value(2).c_str());
    } else if (a.rfind("-c", 0) == 0) {
      std::string range = value(2);
      size_t dash = range.find('-');
      from = std::atoi(range.substr(0, dash).c_str());
      to = dash == std::string::npos ? from : std::atoi(range.substr(dash + 1).c_str());
    } else {
      return {1, {}, "cut: unsupported option " + a + "\n"};
    }
  }
  if (field < 1 && from < 1) return {1, {}, "cut: the emulator needs -f N or -c A-B\n"};
  ToolResult r;
  for (const auto& line : lines(input)) {
    if (field >= 1) {
      size_t start = 0;
      for (int f = 1; f < field && start != std::string::npos; ++f) {
        start = line.find(delim, start);
        if (start != std::string::npos) ++start;
      }
      if (start == std::string::npos) r.out += line.find(delim) == std::string::npos ? line + "\n" : "\n";
      else r.out += line.substr(start, line.find(delim, start) - start) + "\n";
    } else {
      const size_t begin = static_cast<size_t>(from - 1);
      r.out += (begin < line.size() ? line.substr(begin, to >= from ? static_cast<size_t>(to - from + 1) : std::string::npos) : "") + "\n";
    }
  }
  return r;
}

ToolResult awk(const Words& args, const std::string& input) {
  int field = -1;
  if (args.size() == 2) {
    std::string program;
    for (char c : args[1])
      if (c != ' ') program += c;
    if (program.rfind("{print$", 0) == 0 && program.back() == '}')
      field = std::atoi(program.substr(7, program.size() - 8).c_str());
  }
  if (field < 0) return {2, {}, "awk: the emulator knows only '{print $N}'\n"};
  ToolResult r;
  for (const auto& line : lines(input)) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    std::string f;
    while (in >> f) fields.push_back(f);
    if (field == 0) r.out += line + "\n";
    else r.out += (static_cast<size_t>(field) <= fields.size() ? fields[field - 1] : "") + "\n";
  }
  return r;
}

ToolResult runCommand(const Words& words, const std::string& input, StateStore& store, bool privileged) {
  if (words.empty()) return {};
  const std::string name = baseName(words[0]);
  const Words rest(words.begin() + 1, words.end());
  if (name == "chown") return emulateChown(rest, store, privileged);
  if (name == "chmod") return emulateChmod(rest, store, privileged);
  if (name == "rm") return emulateRm(rest, store);
  if (name == "true") return {};
  if (name == "false") return {1, {}, {}};
  if (name == "test") return testCommand(rest);
  if (name == "[") {
    if (rest.empty() || rest.back() != "]") return {2, {}, "[: missing ]\n"};
    return testCommand(Words(rest.begin(), rest.end() - 1));
  }
  if (name == "shasum") return shasum(words, input);
  if (name == "cut") return cut(words, input);
  if (name == "awk") return awk(words, input);
  return {127, {}, "sh: " + words[0] + ": command not found\n"};
}

ToolResult runPipeline(const std::string& text, StateStore& store, bool privileged) {
  ToolResult last;
  std::string input;
  std::string errors;
  for (const auto& stage : splitTopLevel(text, "|")) {
    last = runCommand(expandWords(stage, store, privileged), input, store, privileged);
    input = last.out;
    errors += last.err;
  }
  last.err = errors;
  return last;
}

}  // namespace

ToolResult runShellCommandLine(const std::string& commandLine, StateStore& store, bool privileged) {
  ToolResult result;
  try {
    for (const auto& item : splitTopLevel(commandLine, "&&")) {
      ToolResult r = runPipeline(item, store, privileged);
      result.out += r.out;
      result.err += r.err;
      result.exitCode = r.exitCode;
      if (r.exitCode != 0) break;
    }
  } catch (const SyntaxError& e) {
    return {2, result.out, "sh: the emulator does not support " + std::string(e.what()) + "\n"};
  }
  return result;
}

}  // namespace qirvo::macos_tools
