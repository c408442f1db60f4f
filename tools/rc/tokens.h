// Tokens of resource scripts and of the headers they include.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/rc/rc.h"

namespace rc {

struct Token {
  enum class Kind { Identifier, Number, String, Punct };
  Kind kind = Kind::Punct;
  std::string text;   // identifiers and punctuation as written; strings decoded
  int64_t value = 0;  // numbers
  Location where;

  bool Is(std::string_view punct) const { return kind == Kind::Punct && text == punct; }
  // Keywords of resource scripts are not case-sensitive.
  bool IsKeyword(std::string_view word) const;
};

// Splits one logical line into tokens. Throws CompileError on a character or
// literal it cannot read.
std::vector<Token> Tokenize(std::string_view line, const Location& where);

std::string Describe(const Token& token);

// A cursor over tokens. `end` locates faults found after the last token.
class TokenStream {
 public:
  TokenStream(std::vector<Token> tokens, Location end) : tokens_(std::move(tokens)), end_(std::move(end)) {}

  bool AtEnd() const { return pos_ >= tokens_.size(); }
  // Only when not AtEnd().
  const Token& Peek() const { return tokens_[pos_]; }
  const Token& Next() { return tokens_[pos_++]; }
  // Where the next token is, or the end.
  const Location& Here() const { return AtEnd() ? end_ : tokens_[pos_].where; }
  bool NextIs(std::string_view punct) const { return !AtEnd() && Peek().Is(punct); }
  bool NextIsKeyword(std::string_view word) const { return !AtEnd() && Peek().IsKeyword(word); }

 private:
  std::vector<Token> tokens_;
  Location end_;
  size_t pos_ = 0;
};

// Reads an integer expression in C syntax: numbers, parentheses, unary - ~ !,
// and the binary operators * / % + - << >> < <= > >= == != & ^ | && ||. It
// stops at the first token that cannot continue the expression. Identifiers
// are 0 when `identifiersAreZero` (as in #if), otherwise an error.
int64_t EvaluateExpression(TokenStream& in, bool identifiersAreZero);

}  // namespace rc
