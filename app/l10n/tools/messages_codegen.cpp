// Turns the English catalogue into the C++ accessors of Messages and the
// QML-facing Messages singleton, so that en.json stays the one source of the
// English defaults.
//
//   messages_codegen <en.json> <keys_without_accessor.txt> <output directory>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

struct Entry {
  std::string key;
  std::string name;          // C++ identifier of the accessor
  std::vector<Json> pieces;  // literal strings and 1-based slot numbers
  int arity = 0;             // 0 for a simple message
};

const std::set<std::string>& cppKeywords() {
  static const std::set<std::string> words = {
      "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
      "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const", "consteval",
      "constexpr", "constinit", "const_cast", "continue", "co_await", "co_return", "co_yield", "decltype",
      "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern",
      "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
      "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
      "register", "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
      "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true",
      "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
      "wchar_t", "while", "xor", "xor_eq", "signals", "slots", "emit", "foreach"};
  return words;
}

// Names the QML object uses for itself; a catalogue key may not take them.
const std::set<std::string>& qmlReservedNames() {
  static const std::set<std::string> names = {"localeName", "lookup", "format", "text", "changed",
                                              "objectName", "destroyed", "deleteLater", "parent"};
  return names;
}

std::string literal(const std::string& text) {
  std::string out = "QStringLiteral(\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '?': out += "\\?"; break;  // no trigraphs
      default: out += c;
    }
  }
  return out + "\")";
}

std::string params(int arity) {
  std::string out;
  for (int i = 1; i <= arity; ++i) out += (i > 1 ? ", " : "") + std::string("const MessageArg& a") + std::to_string(i);
  return out;
}

// The English text with the arguments inserted, as a C++ expression.
std::string englishExpression(const Entry& e) {
  std::string out = "QString()";
  for (const Json& piece : e.pieces) {
    if (piece.is_string()) {
      out += " + " + literal(piece.get<std::string>());
    } else {
      out += " + a" + std::to_string(piece.get<int>()) + ".text()";
    }
  }
  return out;
}

bool write(const std::string& path, const std::string& text) {
  // Leave an unchanged file alone so that its dependants are not rebuilt.
  std::ifstream in(path, std::ios::binary);
  std::stringstream old;
  old << in.rdbuf();
  if (in && old.str() == text) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: messages_codegen <en.json> <keys_without_accessor.txt> <output directory>\n";
    return 2;
  }
  std::ifstream catalogueFile(argv[1]);
  const Json catalogue = Json::parse(catalogueFile, nullptr, false);
  if (!catalogue.is_object()) {
    std::cerr << argv[1] << ": not a JSON object\n";
    return 1;
  }
  std::set<std::string> skipped;
  std::ifstream skipFile(argv[2]);
  for (std::string line; std::getline(skipFile, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (!catalogue.contains(line)) {
      std::cerr << argv[2] << ": " << line << " is no catalogue key\n";
      return 1;
    }
    skipped.insert(line);
  }

  std::vector<Entry> entries;
  for (const auto& [key, value] : catalogue.items()) {
    if (skipped.contains(key)) continue;
    if (qmlReservedNames().contains(key)) {
      std::cerr << key << ": the name is taken by the QML object\n";
      return 1;
    }
    Entry e{key, cppKeywords().contains(key) ? key + "_" : key, {}, 0};
    if (value.is_string()) {
      e.pieces.push_back(value);
    } else if (value.is_array()) {
      for (const Json& piece : value) {
        if (piece.is_number_unsigned()) e.arity = std::max(e.arity, piece.get<int>());
        else if (!piece.is_string()) {
          std::cerr << key << ": a piece is neither text nor slot\n";
          return 1;
        }
        e.pieces.push_back(piece);
      }
    } else {
      std::cerr << key << ": a message is a text or an array\n";
      return 1;
    }
    entries.push_back(std::move(e));
  }

  const std::string dir = std::string(argv[3]) + "/l10n_generated/";
  const std::string banner = "// Generated from en.json by messages_codegen; do not edit.\n";

  std::string inc = banner;
  std::string cpp = banner + "#include \"app/l10n/messages.h\"\n\nnamespace qirvo::l10n {\n\n";
  for (const Entry& e : entries) {
    inc += "  QString " + e.name + "(" + params(e.arity) + ") const;\n";
    cpp += "QString Messages::" + e.name + "(" + params(e.arity) + ") const {\n";
    if (e.arity == 0) {
      cpp += "  return lookupMessage(" + literal(e.pieces.front().get<std::string>()) + ", " + literal(e.key) + ");\n";
    } else {
      std::string args;
      for (int i = 1; i <= e.arity; ++i) args += (i > 1 ? ", a" : "a") + std::to_string(i);
      cpp += "  return lookupMessage(" + englishExpression(e) + ", " + literal(e.key) + ", {" + args + "});\n";
    }
    cpp += "}\n\n";
  }
  cpp += "}  // namespace qirvo::l10n\n";

  std::string qh = banner +
                   "#pragma once\n\n#include <QJSValue>\n#include <QObject>\n#include <QVariantList>\n"
                   "#include <QtQml/qqmlregistration.h>\n\n#include \"app/l10n/qml_messages_support.h\"\n\n"
                   "namespace qirvo::l10n {\n\n"
                   "// The catalogue for QML: `Messages.copy` for a simple text, `Messages.emptyTip(label)`\n"
                   "// for one with arguments, `Messages.lookup(text)` by the text itself. Every property\n"
                   "// notifies when the language changes, so bindings follow without a restart.\n"
                   "class QmlMessages : public QObject {\n  Q_OBJECT\n  QML_NAMED_ELEMENT(Messages)\n  QML_SINGLETON\n"
                   "  Q_PROPERTY(QString localeName READ localeName NOTIFY changed)\n"
                   "  Q_PROPERTY(QJSValue lookup READ lookup NOTIFY changed)\n";
  for (const Entry& e : entries) {
    qh += "  Q_PROPERTY(" + std::string(e.arity ? "QJSValue " : "QString ") + e.key + " READ read_" + e.key +
          " NOTIFY changed)\n";
  }
  qh += "\n public:\n  explicit QmlMessages(QObject* parent = nullptr);\n\n"
        "  QString localeName() const { return support_.localeName(); }\n"
        "  QJSValue lookup() { return support_.lookupFunction(this); }\n"
        "  // The text of a parameterised key with `args`; what the functions above call.\n"
        "  Q_INVOKABLE QString format(const QString& key, const QVariantList& args) const;\n"
        "  // lookupMessage with the text as its own key.\n"
        "  Q_INVOKABLE QString text(const QString& text) const { return support_.text(text); }\n\n"
        "  Q_SIGNAL void changed();\n\n private:\n";
  for (const Entry& e : entries) {
    if (e.arity)
      qh += "  QJSValue read_" + e.key + "() { return support_.formatFunction(this, " + literal(e.key) + "); }\n";
    else
      qh += "  QString read_" + e.key + "() const;\n";
  }
  qh += "\n  QmlMessagesSupport support_;\n};\n\n}  // namespace qirvo::l10n\n";

  std::string qc = banner + "#include \"l10n_generated/qml_messages.h\"\n\n#include \"app/l10n/messages.h\"\n\n"
                            "namespace qirvo::l10n {\n\n"
                            "QmlMessages::QmlMessages(QObject* parent) : QObject(parent), support_([this] { emit changed(); }) {}\n\n";
  qc += "QString QmlMessages::format(const QString& key, const QVariantList& args) const {\n"
        "  const auto arg = [&args](qsizetype i) { return MessageArg(args.value(i)); };\n  const Messages m;\n";
  for (const Entry& e : entries) {
    if (!e.arity) continue;
    std::string call;
    for (int i = 0; i < e.arity; ++i) call += (i ? ", arg(" : "arg(") + std::to_string(i) + ")";
    qc += "  if (key == QLatin1String(\"" + e.key + "\")) return m." + e.name + "(" + call + ");\n";
  }
  qc += "  return key;\n}\n\n";
  for (const Entry& e : entries) {
    if (!e.arity) qc += "QString QmlMessages::read_" + e.key + "() const { return Messages()." + e.name + "(); }\n";
  }
  qc += "\n}  // namespace qirvo::l10n\n";

  if (!write(dir + "messages_accessors.inc", inc) || !write(dir + "messages_accessors.cpp", cpp) ||
      !write(dir + "qml_messages.h", qh) || !write(dir + "qml_messages.cpp", qc)) {
    std::cerr << "cannot write into " << dir << "\n";
    return 1;
  }
  return 0;
}
