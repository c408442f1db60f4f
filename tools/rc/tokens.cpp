/*
 * Turns one line of script text into tokens, and holds the text side of error reporting. Tokenize
 * walks the line with a single position, choosing the token's kind from its first character;
 * ReadString moves that position itself, while ParseNumber gets text already cut out. Whatever
 * cannot be read is thrown as a CompileError carrying the caller's location, so no partial token
 * list is returned.
 */
#include "tools/rc/tokens.h"

#include <cctype>
#include <cstdio>

namespace rc {

namespace {

// Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about
// a literal put before a temporary string.
std::string ErrorText(const Location& where, const std::string& message) {
  std::string text = where.file;
  // A line of 0 or less means no line applies, and only the file name is printed.
  if (where.line > 0) text.append(":").append(std::to_string(where.line));
  return text.append(": error: ").append(message);
}

}  // namespace

// what() yields the full text with file and line, while message_ keeps the bare message.
CompileError::CompileError(const Location& where, const std::string& message)
    : std::runtime_error(ErrorText(where, message)), where_(where), message_(message) {}

bool Token::IsKeyword(std::string_view word) const {
  // Equal sizes are required first, so the loop can index both texts and a mere prefix does not
  // match.
  if (kind != Kind::Identifier || text.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) !=
        std::toupper(static_cast<unsigned char>(word[i])))
      return false;
  }
  return true;
}

std::string Describe(const Token& token) {
  switch (token.kind) {
    case Token::Kind::String:
      return "string \"" + token.text + "\"";
    case Token::Kind::Number:
      return "number " + token.text;
    default:
      return "'" + token.text + "'";
  }
}

namespace {

// The cast matters because the ctype functions are undefined for negative values, which a plain
// char above 0x7F may have.
bool IsIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int64_t ParseNumber(const std::string& text, const Location& where) {
  size_t end = text.size();
  // Any run of L and U suffixes in either case is dropped, so 10UL is read as 10.
  while (end > 0 &&
         (text[end - 1] == 'L' || text[end - 1] == 'l' || text[end - 1] == 'U' || text[end - 1] == 'u'))
    --end;
  std::string digits = text.substr(0, end);
  int base = 10;
  // Digits must follow the prefix: a bare 0x stays decimal and fails at the x. A leading zero
  // alone does not mean octal, so 010 is 10.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  }
  if (digits.empty()) throw CompileError(where, "bad number '" + text + "'");
  int64_t value = 0;
  for (char c : digits) {
    // 99 is above both bases, so a character that is no digit fails the same test as a hex digit
    // in a decimal number.
    int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : std::isxdigit(static_cast<unsigned char>(c))
                    ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                    : 99;
    if (digit >= base) throw CompileError(where, "bad number '" + text + "'");
    value = value * base + digit;
    // Checked after each digit, so value stays within 32 bits between rounds and the 64-bit
    // product cannot overflow, however long the literal. 4294967295 passes; 4294967296 is refused
    // at its last digit.
    if (value > 0xFFFFFFFFll) throw CompileError(where, "number '" + text + "' is too large");
  }
  return value;
}

// Reads a string literal whose opening quote is at `pos`; leaves `pos` after
// the closing quote. A doubled quote stands for one quote, as in resource
// scripts; the usual backslash escapes are understood too.
std::string ReadString(std::string_view line, size_t& pos, const Location& where) {
  std::string text;
  ++pos;
  while (true) {
    if (pos >= line.size()) throw CompileError(where, "string is not closed on this line");
    char c = line[pos++];
    if (c == '"') {
      // Two quotes in a row add one and the string goes on: "a""b" decodes to a"b. A quote
      // followed by anything else, or by the end of the line, closes it.
      if (pos < line.size() && line[pos] == '"') {
        text += '"';
        ++pos;
        continue;
      }
      return text;
    }
    if (c != '\\') {
      text += c;
      continue;
    }
    // A backslash as the last character has nothing to escape, and reading on would pass the end
    // of the line.
    if (pos >= line.size()) throw CompileError(where, "string is not closed on this line");
    char escaped = line[pos++];
    switch (escaped) {
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case '\\':
        text += '\\';
        break;
      case '"':
        text += '"';
        break;
      default:
        throw CompileError(where, std::string("unknown escape '\\") + escaped + "' in string");
    }
  }
}

}  // namespace

std::vector<Token> Tokenize(std::string_view line, const Location& where) {
  static constexpr std::string_view kTwoCharOps[] = {"<<", ">>", "<=", ">=", "==", "!=", "&&", "||"};
  // A lone = is absent, so it is refused as unexpected while == is accepted above.
  static constexpr std::string_view kOneCharOps = ",{}()|&^+-*/%~!<>";
  std::vector<Token> tokens;
  size_t pos = 0;
  while (pos < line.size()) {
    char c = line[pos];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++pos;
      continue;
    }
    Token token;
    token.where = where;
    // Tested before identifiers, since L is also a letter: L"x" becomes the string x, while
    // LANGUAGE goes on to the identifier branch.
    if (c == '"' || (c == 'L' && pos + 1 < line.size() && line[pos + 1] == '"')) {
      if (c == 'L') ++pos;
      token.kind = Token::Kind::String;
      token.text = ReadString(line, pos, where);
    } else if (IsIdentifierStart(c)) {
      size_t start = pos;
      while (pos < line.size() && IsIdentifierChar(line[pos])) ++pos;
      token.kind = Token::Kind::Identifier;
      token.text = std::string(line.substr(start, pos - start));
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // Letters are taken along with the digits, so 12ab is reported as one bad number and not
      // split into 12 and ab. A minus sign is a separate token, so value is never negative.
      size_t start = pos;
      while (pos < line.size() && IsIdentifierChar(line[pos])) ++pos;
      token.kind = Token::Kind::Number;
      token.text = std::string(line.substr(start, pos - start));
      token.value = ParseNumber(token.text, where);
    } else {
      token.kind = Token::Kind::Punct;
      // Pairs are tried before single characters, otherwise << would come out as two < tokens. At
      // the last character substr returns just one, which matches no pair.
      for (std::string_view op : kTwoCharOps) {
        if (line.substr(pos, 2) == op) token.text = std::string(op);
      }
      if (token.text.empty()) {
        if (kOneCharOps.find(c) == std::string_view::npos) {
          // Room for the longest form, four characters such as 0xFF, and the terminator.
          char shown[8];
          std::snprintf(shown, sizeof shown, std::isprint(static_cast<unsigned char>(c)) ? "'%c'" : "0x%02X",
                        static_cast<unsigned char>(c));
          throw CompileError(where, std::string("unexpected character ") + shown);
        }
        token.text = std::string(1, c);
      }
      pos += token.text.size();
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

}  // namespace rc
