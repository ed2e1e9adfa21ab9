/*
 * Turns the text of a name filter into an expression tree in two passes. The tokenizer first
 * splits the whole text, then a recursive-descent parser reads the tokens with one method for each
 * level of precedence: OR binds loosest, then AND, then NOT, then single terms and groups. The
 * parser's position, counters and first error last for one text, so each parse takes a new Parser.
 */
#include "persistence/search_text.h"

#include <optional>
#include <vector>

#include "util/expected_macros.h"
#include "util/utf8.h"

namespace kendrivel::persistence {

namespace {

// A text the grammar cannot read is an invalid argument; one beyond the limits is unsupported.
Error incomplete_query() { return Error(ErrorCode::kInvalidArgument, "Incomplete query"); }
Error unbalanced_parenthesis() {
  return Error(ErrorCode::kInvalidArgument, "Unbalanced parenthesis");
}
Error empty_group() { return Error(ErrorCode::kInvalidArgument, "Empty group"); }
Error unterminated_quote() { return Error(ErrorCode::kInvalidArgument, "Unterminated quote"); }
Error too_complex() { return Error(ErrorCode::kUnsupported, "Query too complex"); }

// The text is filled for words and phrases and stays empty for the other kinds.
struct Token {
  enum class Kind { kWord, kPhrase, kAnd, kOr, kNot, kOpen, kClose };
  Kind kind;
  std::string text;
};

// The code points with Unicode's White_Space property, so a no-break or ideographic space parts
// words too.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Answers nullopt for one reason, a quote without a partner.
std::optional<std::vector<Token>> tokenize(std::string_view text) {
  const std::u32string chars = utf8_to_utf32(text);
  std::vector<Token> tokens;
  std::u32string word;
  auto end_word = [&] {
    if (word.empty()) return;
    // Operators count only as whole words in capitals: "and" and "ANDY" are words to search for,
    // and so is a quoted "AND", which never passes here.
    if (word == U"AND") {
      tokens.push_back({Token::Kind::kAnd, {}});
    } else if (word == U"OR") {
      tokens.push_back({Token::Kind::kOr, {}});
    } else if (word == U"NOT") {
      tokens.push_back({Token::Kind::kNot, {}});
    } else {
      tokens.push_back({Token::Kind::kWord, utf32_to_utf8(word)});
    }
    word.clear();
  };
  for (size_t i = 0; i < chars.size(); ++i) {
    char32_t cp = chars[i];
    if (is_white_space(cp)) {
      end_word();
    } else if (cp == U'"') {
      end_word();
      // A quote ends the word before it, so a"b c"d gives the word a, the phrase b c and the word
      // d. There is no escape for a quote inside a phrase.
      size_t close = chars.find(U'"', i + 1);
      if (close == std::u32string::npos) return std::nullopt;
      tokens.push_back({Token::Kind::kPhrase,
                        utf32_to_utf8(std::u32string_view(chars).substr(i + 1, close - i - 1))});
      // The loop's own increment then steps past the closing quote.
      i = close;
    } else if (cp == U'(' || cp == U')') {
      end_word();
      tokens.push_back({cp == U'(' ? Token::Kind::kOpen : Token::Kind::kClose, {}});
    } else {
      word += cp;
    }
  }
  end_word();
  return tokens;
}

using Node = std::unique_ptr<SearchExpr>;

Node make_node(SearchExpr::Kind kind, Node left, Node right = nullptr) {
  auto node = std::make_unique<SearchExpr>();
  node->kind = kind;
  node->left = std::move(left);
  node->right = std::move(right);
  return node;
}

class Parser {
 public:
  explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

  Result<Node> parse() {
    Node expr = or_expression();
    if (error_) return std::unexpected(*error_);
    // The methods below stop early at a closing parenthesis that no group opened, as in "a) b".
    if (pos_ < tokens_.size()) {
      return std::unexpected(tokens_[pos_].kind == Token::Kind::kClose ? unbalanced_parenthesis()
                                                                       : incomplete_query());
    }
    return expr;
  }

 private:
  // Every step returns null once an error is set; the first error ends the parse.
  Node fail(Error error) {
    if (!error_) error_ = error;
    return nullptr;
  }

  const Token* peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }

  // Groups to the left: "a OR b OR c" becomes (a OR b) OR c.
  Node or_expression() {
    Node left = and_expression();
    while (left && peek() && peek()->kind == Token::Kind::kOr) {
      ++pos_;
      Node right = and_expression();
      if (!right) return nullptr;
      left = make_node(SearchExpr::Kind::kOr, std::move(left), std::move(right));
    }
    return left;
  }

  // AND may be left out between operands, and binds tighter than OR: "a b OR c" becomes (a AND b)
  // OR c. A token that cannot start an operand ends the chain and is left to the caller.
  Node and_expression() {
    Node left = unary();
    while (left && peek()) {
      Token::Kind next = peek()->kind;
      if (next == Token::Kind::kAnd) {
        ++pos_;
      } else if (next != Token::Kind::kWord && next != Token::Kind::kPhrase &&
                 next != Token::Kind::kNot && next != Token::Kind::kOpen) {
        break;
      }
      Node right = unary();
      if (!right) return nullptr;
      left = make_node(SearchExpr::Kind::kAnd, std::move(left), std::move(right));
    }
    return left;
  }

  Node unary() {
    if (peek() && peek()->kind == Token::Kind::kNot) {
      ++pos_;
      // Counts the NOTs of the whole text, nested or not. A NOT takes just the next operand: "NOT
      // a b" is (NOT a) AND b.
      if (++nots_ > kMaxSearchNots) return fail(too_complex());
      Node inner = unary();
      if (!inner) return nullptr;
      return make_node(SearchExpr::Kind::kNot, std::move(inner));
    }
    return primary();
  }

  Node primary() {
    const Token* token = peek();
    if (!token) return fail(incomplete_query());
    switch (token->kind) {
      case Token::Kind::kWord:
      case Token::Kind::kPhrase: {
        ++pos_;
        if (++terms_ > kMaxSearchTerms) return fail(too_complex());
        auto node = std::make_unique<SearchExpr>();
        node->kind =
            token->kind == Token::Kind::kWord ? SearchExpr::Kind::kTerm : SearchExpr::Kind::kPhrase;
        node->text = token->text;
        return node;
      }
      case Token::Kind::kOpen: {
        ++pos_;
        // Lowered again when the group closes, so "(a) (b)" reaches a depth of 1, while a 17th
        // group open at once fails.
        if (++depth_ > kMaxSearchDepth) return fail(too_complex());
        // Checked ahead of the recursion, which would report the closing parenthesis as
        // unbalanced.
        if (peek() && peek()->kind == Token::Kind::kClose) return fail(empty_group());
        Node inner = or_expression();
        if (!inner) return nullptr;
        if (!peek() || peek()->kind != Token::Kind::kClose) {
          return fail(unbalanced_parenthesis());
        }
        ++pos_;
        --depth_;
        return inner;
      }
      case Token::Kind::kClose:
        return fail(unbalanced_parenthesis());
      // An operator stands where an operand is due, as in "OR a" or "a AND OR b".
      case Token::Kind::kAnd:
      case Token::Kind::kOr:
      case Token::Kind::kNot:
        break;
    }
    return fail(incomplete_query());
  }

  // A reference, so the token vector must outlive the parser.
  const std::vector<Token>& tokens_;
  size_t pos_ = 0;
  int depth_ = 0;
  int terms_ = 0;
  int nots_ = 0;
  std::optional<Error> error_;
};

}  // namespace

Result<SearchParse> parse_search_query(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(unterminated_quote());
  // Text of white space alone ends here; the parser would call it incomplete.
  if (tokens->empty()) return NoSearchTerms{};
  ASSIGN_OR_RETURN(auto parsed, Parser(*tokens).parse());
  return std::move(*parsed);
}

}  // namespace kendrivel::persistence
