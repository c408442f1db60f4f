/*
 * Turns a script and its includes into one flat stream of tokens with macros replaced. Each file
 * is stripped of comments, joined into logical lines and handled line by line: directives change
 * the macro table or the stack of conditionals, and other active lines are tokenized and expanded
 * into the output. Included files are processed recursively at the point of their #include and
 * share the macro table and output, so a definition affects only what is read after it.
 * Conditionals belong to one file and must be closed there.
 */
#include "tools/rc/preprocessor.h"

#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace rc {
namespace {

constexpr int kMaxIncludeDepth = 16;

struct Macro {
  std::vector<Token> body;
  bool functionLike = false;
  Location where;
};

// A line after joining continuations, with the number of its first physical line for use in
// messages.
struct LogicalLine {
  std::string text;
  int line = 0;
};

// Blanks out comments, keeping line breaks so that lines keep their numbers.
std::string StripComments(const std::string& text, const std::string& file) {
  // Works on a copy of the same length, one character at a time, so that comment marks inside
  // quotes are left alone.
  std::string out = text;
  enum class State { Code, String, Char, LineComment, BlockComment } state = State::Code;
  int line = 1;
  int blockStart = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    char next = i + 1 < out.size() ? out[i + 1] : '\0';
    // Counted before the state is examined, so blockStart names the line that holds the opening
    // mark.
    if (c == '\n') ++line;
    switch (state) {
      case State::Code:
        if (c == '"') state = State::String;
        if (c == '\'') state = State::Char;
        if (c == '/' && next == '/') state = State::LineComment;
        if (c == '/' && next == '*') {
          state = State::BlockComment;
          blockStart = line;
          out[i] = out[i + 1] = ' ';
          ++i;
        }
        break;
      case State::String:
      case State::Char:
        // An escaped character is skipped, so \" does not end the string. A line break is not
        // skipped, because it must end the string state below.
        if (c == '\\' && next != '\n' && next != '\0') {
          // A quote left open ends with its line, so it cannot hide comments on later lines.
          ++i;
        } else if (c == '\n' || (state == State::String && c == '"') || (state == State::Char && c == '\'')) {
          state = State::Code;
        }
        break;
      case State::LineComment:
        if (c == '\n') state = State::Code;
        break;
      case State::BlockComment:
        if (c == '*' && next == '/') {
          state = State::Code;
          out[i] = out[i + 1] = ' ';
          ++i;
        }
        break;
    }
    // Blanks what the cases above left, including the first slash of a line comment. Line breaks
    // are kept.
    if ((state == State::LineComment || state == State::BlockComment) && c != '\n' && out[i] != ' ')
      out[i] = ' ';
  }
  if (state == State::BlockComment) throw CompileError({file, blockStart}, "comment is not closed");
  return out;
}

// Splits into lines, joining those that end in a backslash with the next.
std::vector<LogicalLine> SplitLines(const std::string& text) {
  std::vector<LogicalLine> lines;
  std::istringstream in(text);
  std::string physical;
  int number = 0;
  bool continued = false;
  while (std::getline(in, physical)) {
    ++number;
    // The carriage return goes first, or a backslash before a CRLF line end would not be seen as a
    // continuation.
    if (!physical.empty() && physical.back() == '\r') physical.pop_back();
    bool continues = !physical.empty() && physical.back() == '\\';
    if (continues) physical.pop_back();
    if (continued) {
      lines.back().text += physical;
    } else {
      lines.push_back({physical, number});
    }
    continued = continues;
  }
  return lines;
}

// Lets Define accept a repeated definition. Locations are not compared, so the same text on
// another line still matches.
bool SameTokens(const std::vector<Token>& a, const std::vector<Token>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].text != b[i].text) return false;
  }
  return true;
}

// The comparison is case-sensitive: a file ending in ".H" is treated as script, and its ordinary
// lines reach the output.
bool IsHeaderOnly(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  return ext == ".h" || ext == ".hpp" || ext == ".hh" || ext == ".c";
}

// Holds the macros and output shared by the script and its includes. Run moves the output away, so
// an instance serves one script.
class Preprocessor {
 public:
  Preprocessor() {
    static constexpr std::pair<const char*, int> kPredefined[] = {
        {"RC_INVOKED", 1},
        {"LANG_NEUTRAL", 0x00},
        {"LANG_ENGLISH", 0x09},
        {"SUBLANG_NEUTRAL", 0x00},
        {"SUBLANG_DEFAULT", 0x01},
        {"SUBLANG_SYS_DEFAULT", 0x02},
        {"SUBLANG_ENGLISH_US", 0x01},
        {"SUBLANG_ENGLISH_UK", 0x02},
    };
    // Predefined names enter the same table as the script's own. They can be undefined, and a
    // different definition is refused with "<built-in>:0" as the first place.
    for (const auto& [name, value] : kPredefined) {
      Token number;
      number.kind = Token::Kind::Number;
      number.text = std::to_string(value);
      number.value = value;
      macros_[name] = Macro{{number}, false, {"<built-in>", 0}};
    }
  }

  TokenStream Run(const std::filesystem::path& path) {
    Location end = ProcessFile(path, std::nullopt, 0);
    return TokenStream(std::move(out_), end);
  }

 private:
  // One open #if. With #if 0, #elif 1, #else, the first branch leaves active and taken false, the
  // second sets both, and the third stays inactive because taken is set.
  struct Conditional {
    // Whether the code around the #if was active; if not, no branch can become active.
    bool parentActive;
    bool active;
    bool taken;  // some branch of this #if has been active
    bool seenElse;
    Location where;
  };

  // Returns the location of the file's last line.
  Location ProcessFile(const std::filesystem::path& path, const std::optional<Location>& includedFrom,
                       int depth) {
    std::string name = path.lexically_normal().string();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      Location where = includedFrom.value_or(Location{name, 0});
      throw CompileError(where, "cannot open '" + name + "'");
    }
    std::stringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a UTF-8 byte order mark
    bool headerOnly = IsHeaderOnly(path);
    std::vector<Conditional> conditionals;
    Location last{name, 0};
    for (const LogicalLine& line : SplitLines(StripComments(text, name))) {
      Location where{name, line.line};
      last = where;
      size_t start = line.text.find_first_not_of(" \t\f\v");
      bool active = conditionals.empty() || conditionals.back().active;
      // Directives are passed on even from inactive code, because nested #if and #endif lines must
      // still be paired there.
      if (start != std::string::npos && line.text[start] == '#') {
        Directive(std::string_view(line.text).substr(start + 1), where, path, conditionals, depth);
      } else if (active && !headerOnly && start != std::string::npos) {
        // Expanded at once, with the macros as they stand on this line.
        Expand(Tokenize(line.text, where), where, {}, out_);
      }
    }
    // The last entry is the innermost conditional still open.
    if (!conditionals.empty()) throw CompileError(conditionals.back().where, "#if has no matching #endif");
    return last;
  }

  void Directive(std::string_view text, const Location& where, const std::filesystem::path& file,
                 std::vector<Conditional>& conditionals, int depth) {
    size_t nameStart = text.find_first_not_of(" \t");
    if (nameStart == std::string_view::npos) return;  // a lone '#' does nothing
    size_t nameEnd = nameStart;
    while (nameEnd < text.size() && std::isalpha(static_cast<unsigned char>(text[nameEnd]))) ++nameEnd;
    std::string name(text.substr(nameStart, nameEnd - nameStart));
    std::string_view rest = text.substr(nameEnd);
    bool active = conditionals.empty() || conditionals.back().active;

    if (name == "if" || name == "ifdef" || name == "ifndef") {
      bool value = false;
      // In skipped code the condition is not evaluated, so faults in it go unreported, but the
      // entry is still pushed for its #endif to remove.
      if (active) {
        value =
            name == "if" ? Condition(rest, where) : (IsDefined(MacroName(rest, where)) == (name == "ifdef"));
      }
      conditionals.push_back({active, active && value, value, false, where});
      return;
    }
    if (name == "elif" || name == "else" || name == "endif") {
      if (conditionals.empty()) throw CompileError(where, "#" + name + " without #if");
      Conditional& top = conditionals.back();
      if (name == "endif") {
        conditionals.pop_back();
        return;
      }
      if (top.seenElse) throw CompileError(where, "#" + name + " after #else");
      // An #elif condition is evaluated only if its branch could still be chosen. After a taken
      // branch, or inside skipped code, it is ignored.
      bool value = name == "else" || (top.parentActive && !top.taken && Condition(rest, where));
      top.seenElse = name == "else";
      top.active = top.parentActive && !top.taken && value;
      top.taken = top.taken || top.active;
      return;
    }
    // Must come after the conditionals above, which have to be followed in inactive code too.
    // Everything below has an effect only in active code.
    if (!active) return;
    if (name == "define") {
      Define(rest, where);
    } else if (name == "undef") {
      // Undefining an unknown name does nothing.
      macros_.erase(MacroName(rest, where));
    } else if (name == "include") {
      Include(rest, where, file, depth);
    } else if (name == "pragma") {
      // Pragmas such as code_page change nothing here.
    } else if (name == "error") {
      throw CompileError(where, "#error" + std::string(rest));
    } else {
      throw CompileError(where, "unknown directive '#" + name + "'");
    }
  }

  std::string MacroName(std::string_view rest, const Location& where) {
    std::vector<Token> tokens = Tokenize(rest, where);
    if (tokens.size() != 1 || tokens[0].kind != Token::Kind::Identifier)
      throw CompileError(where, "expected one macro name");
    return tokens[0].text;
  }

  bool IsDefined(const std::string& name) const { return macros_.count(name) != 0; }

  // Evaluates in three steps: answer 'defined', expand macros, then compute with leftover names as
  // 0. With A defined as 5, expanding first would turn defined(A) into defined(5).
  bool Condition(std::string_view rest, const Location& where) {
    // `defined NAME` and `defined(NAME)` are answered before macros expand.
    std::vector<Token> raw = Tokenize(rest, where);
    std::vector<Token> resolved;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i].kind != Token::Kind::Identifier || raw[i].text != "defined") {
        resolved.push_back(raw[i]);
        continue;
      }
      bool parens = i + 1 < raw.size() && raw[i + 1].Is("(");
      size_t nameAt = i + (parens ? 2 : 1);
      if (nameAt >= raw.size() || raw[nameAt].kind != Token::Kind::Identifier ||
          (parens && (nameAt + 1 >= raw.size() || !raw[nameAt + 1].Is(")"))))
        throw CompileError(where, "bad use of 'defined'");
      // Copied from the 'defined' token so that the number keeps its location.
      Token number = raw[i];
      number.kind = Token::Kind::Number;
      number.value = IsDefined(raw[nameAt].text) ? 1 : 0;
      number.text = std::to_string(number.value);
      resolved.push_back(number);
      // Stops on the last token used, as the loop adds one. For defined(A) at index 0 the name is
      // at 2 and i becomes 3, the closing parenthesis.
      i = nameAt + (parens ? 1 : 0);
    }
    std::vector<Token> expanded;
    Expand(resolved, where, {}, expanded);
    TokenStream in(std::move(expanded), where);
    int64_t value = EvaluateExpression(in, true);
    if (!in.AtEnd()) throw CompileError(where, "unexpected " + Describe(in.Peek()) + " in #if");
    return value != 0;
  }

  void Define(std::string_view rest, const Location& where) {
    size_t start = rest.find_first_not_of(" \t");
    size_t end = start;
    while (end < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[end])) || rest[end] == '_'))
      ++end;
    // With nothing after #define, start is npos and the scan above does not run, so this test must
    // precede any use of rest[start]. The scan accepts digits anywhere, hence the separate check
    // of the first character.
    if (start == std::string_view::npos || end == start ||
        std::isdigit(static_cast<unsigned char>(rest[start])))
      throw CompileError(where, "expected a macro name after #define");
    std::string name(rest.substr(start, end - start));
    Macro macro;
    macro.where = where;
    // Only a parenthesis touching the name makes a function-like macro: "#define A (1)" has the
    // body (1).
    if (end < rest.size() && rest[end] == '(') {
      macro.functionLike = true;  // kept only to report its use
    } else {
      macro.body = Tokenize(rest.substr(end), where);
    }
    auto it = macros_.find(name);
    // A repeat with the same tokens is accepted, so a header may be read twice without guards.
    if (it != macros_.end() &&
        (it->second.functionLike != macro.functionLike || !SameTokens(it->second.body, macro.body))) {
      const Location& first = it->second.where;
      throw CompileError(where, "'" + name + "' redefined (first defined at " + first.file + ":" +
                                    std::to_string(first.line) + ")");
    }
    macros_[name] = std::move(macro);
  }

  void Include(std::string_view rest, const Location& where, const std::filesystem::path& file, int depth) {
    size_t open = rest.find_first_not_of(" \t");
    char closing = open == std::string_view::npos ? '\0'
                   : rest[open] == '"'            ? '"'
                   : rest[open] == '<'            ? '>'
                                                  : '\0';
    // A missing opening quote or bracket also yields npos here, so the next test covers both a bad
    // start and a missing end.
    size_t close = closing ? rest.find(closing, open + 1) : std::string_view::npos;
    if (close == std::string_view::npos || rest.find_first_not_of(" \t", close + 1) != std::string_view::npos)
      throw CompileError(where, "expected \"file\" after #include");
    // The main script has depth 0, so 16 nested levels are allowed. This also stops a file that
    // includes itself.
    if (depth + 1 > kMaxIncludeDepth) throw CompileError(where, "#include nested too deeply");
    // Both the quoted and the bracketed form are looked up from the directory of the including
    // file; there is no search path.
    std::filesystem::path target = file.parent_path() / std::string(rest.substr(open + 1, close - open - 1));
    ProcessFile(target, where, depth + 1);
  }

  // Appends `tokens` to `out` with object-like macros replaced, recursively.
  // A macro is not expanded inside its own expansion. Expanded tokens are
  // placed where the macro was used.
  void Expand(const std::vector<Token>& tokens, const Location& where, const std::set<std::string>& expanding,
              std::vector<Token>& out) {
    for (const Token& token : tokens) {
      auto it = token.kind == Token::Kind::Identifier && !expanding.count(token.text)
                    ? macros_.find(token.text)
                    : macros_.end();
      // Anything but a macro name passes through unchanged, as does a name already being expanded.
      // That ends cycles: with A defined as B and B as A, using A gives A.
      if (it == macros_.end()) {
        out.push_back(token);
        if (!expanding.empty()) out.back().where = where;
        continue;
      }
      if (it->second.functionLike)
        throw CompileError(token.where, "function-like macro '" + token.text + "' is not supported");
      std::set<std::string> inner = expanding;
      // The set is copied for each use, so a macro is barred only within its own expansion and may
      // appear twice side by side.
      inner.insert(token.text);
      // Bodies are inserted without parentheses: with A defined as 2 + 1, A * 3 reads 2 + 1 * 3
      // and gives 5. Nested expansions keep the location of the outermost use.
      Expand(it->second.body, expanding.empty() ? token.where : where, inner, out);
    }
  }

  std::map<std::string, Macro> macros_;
  std::vector<Token> out_;
};

}  // namespace

TokenStream Preprocess(const std::filesystem::path& path) { return Preprocessor().Run(path); }

}  // namespace rc
