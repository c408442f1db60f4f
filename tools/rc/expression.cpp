// Integer expressions, as in C's preprocessor.
#include <cstdint>
#include <string_view>

#include "tools/rc/tokens.h"

namespace rc {
namespace {

struct BinaryOp {
  std::string_view text;
  int precedence;
};

// A higher number binds tighter. Precedences start at 1 because PrecedenceOf returns 0 for a token
// that is no binary operator.
constexpr BinaryOp kBinaryOps[] = {
    {"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4},  {"&", 5}, {"==", 6}, {"!=", 6}, {"<", 7},  {"<=", 7},
    {">", 7},  {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9}, {"-", 9},  {"*", 10}, {"/", 10}, {"%", 10},
};

// Arithmetic wraps around instead of overflowing.
int64_t Wrap(uint64_t value) { return static_cast<int64_t>(value); }

int PrecedenceOf(const TokenStream& in) {
  if (in.AtEnd() || in.Peek().kind != Token::Kind::Punct) return 0;
  for (const BinaryOp& op : kBinaryOps) {
    if (in.Peek().text == op.text) return op.precedence;
  }
  return 0;
}

class Evaluator {
 public:
  Evaluator(TokenStream& in, bool identifiersAreZero) : in_(in), identifiersAreZero_(identifiersAreZero) {}

  // Precedence climbing: the loop takes operators of at least minPrecedence and leaves the first
  // other token, such as a comma or ')', for the caller. In 1 + 2 * 3 the right side of '+' is
  // Expression(10), which takes the '*' and returns 6, giving 7.
  int64_t Expression(int minPrecedence) {
    int64_t left = Unary();
    while (true) {
      int precedence = PrecedenceOf(in_);
      if (precedence == 0 || precedence < minPrecedence) return left;
      Token op = in_.Next();
      // One level higher makes operators group to the left: in 10 - 4 - 3 the inner call returns 4
      // at the second '-', so the result is 3 and not 9.
      int64_t right = Expression(precedence + 1);
      left = Apply(op, left, right);
    }
  }

 private:
  int64_t Unary() {
    if (in_.AtEnd()) throw CompileError(in_.Here(), "expected a number at the end of the line");
    const Token& token = in_.Next();
    switch (token.kind) {
      case Token::Kind::Number:
        return token.value;
      case Token::Kind::Identifier:
        // Conditions in #if count unknown names as 0; numbers in script statements must be
        // defined.
        if (identifiersAreZero_) return 0;
        throw CompileError(token.where, "'" + token.text + "' is not defined");
      case Token::Kind::String:
        throw CompileError(token.where, "expected a number, found " + Describe(token));
      case Token::Kind::Punct:
        break;
    }
    if (token.text == "-") return Wrap(0u - static_cast<uint64_t>(Unary()));
    // The complement is taken in 32 bits and stays positive: ~0 gives 4294967295, not -1.
    if (token.text == "~") return static_cast<int64_t>(~static_cast<uint32_t>(Unary()));
    if (token.text == "!") return !Unary();
    if (token.text == "(") {
      int64_t value = Expression(1);
      if (!in_.NextIs(")")) throw CompileError(in_.Here(), "expected ')'");
      in_.Next();
      return value;
    }
    throw CompileError(token.where, "expected a number, found " + Describe(token));
  }

  static int64_t Apply(const Token& op, int64_t a, int64_t b) {
    const std::string& o = op.text;
    if ((o == "/" || o == "%") && b == 0) throw CompileError(op.where, "division by zero");
    // The left shift works on 32 bits, where a count of 32 or more is undefined. 1 << 31 gives
    // 2147483648.
    if ((o == "<<" || o == ">>") && (b < 0 || b > 31)) throw CompileError(op.where, "shift out of range");
    if (o == "||") return a || b;
    if (o == "&&") return a && b;
    if (o == "|") return a | b;
    if (o == "^") return a ^ b;
    if (o == "&") return a & b;
    if (o == "==") return a == b;
    if (o == "!=") return a != b;
    if (o == "<") return a < b;
    if (o == "<=") return a <= b;
    if (o == ">") return a > b;
    if (o == ">=") return a >= b;
    if (o == "<<") return static_cast<int64_t>(static_cast<uint32_t>(a) << b);
    if (o == ">>") return a >> b;
    if (o == "+") return Wrap(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    if (o == "-") return Wrap(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
    if (o == "*") return Wrap(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
    // Only '/' and '%' get this far. The lowest int64_t divided by -1 does not fit and can trap,
    // so the quotient is a wrapping negation and the remainder is 0.
    if (b == -1) return o == "/" ? Wrap(0u - static_cast<uint64_t>(a)) : 0;
    if (o == "/") return a / b;
    return a % b;
  }

  TokenStream& in_;
  bool identifiersAreZero_;
};

}  // namespace

// Advances the caller's stream just past the expression; the caller decides whether more tokens
// may follow.
int64_t EvaluateExpression(TokenStream& in, bool identifiersAreZero) {
  return Evaluator(in, identifiersAreZero).Expression(1);
}

}  // namespace rc
