#include "persistence/search_text.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kendrivel::persistence {

namespace {

struct Token {
  enum class Kind { kWord, kPhrase, kAnd, kOr, kNot, kOpen, kClose };
  Kind kind;
  std::string text;
};

// Decodes the code point at text[i] and advances i; an ill-formed byte stands for itself.
uint32_t next_code_point(std::string_view text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (i + length > text.size()) length = 1;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) length = 1;
  }
  uint32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  i += length;
  return cp;
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

std::optional<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::string word;
  auto end_word = [&] {
    if (word.empty()) return;
    if (word == "AND") {
      tokens.push_back({Token::Kind::kAnd, {}});
    } else if (word == "OR") {
      tokens.push_back({Token::Kind::kOr, {}});
    } else if (word == "NOT") {
      tokens.push_back({Token::Kind::kNot, {}});
    } else {
      tokens.push_back({Token::Kind::kWord, word});
    }
    word.clear();
  };
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    uint32_t cp = next_code_point(text, i);
    if (is_white_space(cp)) {
      end_word();
    } else if (cp == '"') {
      end_word();
      size_t close = text.find('"', i);
      if (close == std::string_view::npos) return std::nullopt;
      tokens.push_back({Token::Kind::kPhrase, std::string(text.substr(i, close - i))});
      i = close + 1;
    } else if (cp == '(' || cp == ')') {
      end_word();
      tokens.push_back({cp == '(' ? Token::Kind::kOpen : Token::Kind::kClose, {}});
    } else {
      word.append(text.substr(start, i - start));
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

  std::variant<Node, QueryParseError> parse() {
    Node expr = or_expression();
    if (error_) return *error_;
    if (pos_ < tokens_.size()) {
      return tokens_[pos_].kind == Token::Kind::kClose ? QueryParseError::kUnbalancedParenthesis
                                                       : QueryParseError::kIncompleteQuery;
    }
    return expr;
  }

 private:
  // Every step returns null once an error is set; the first error ends the parse.
  Node fail(QueryParseError error) {
    if (!error_) error_ = error;
    return nullptr;
  }

  const Token* peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }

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
      if (++nots_ > kMaxSearchNots) return fail(QueryParseError::kQueryTooComplex);
      Node inner = unary();
      if (!inner) return nullptr;
      return make_node(SearchExpr::Kind::kNot, std::move(inner));
    }
    return primary();
  }

  Node primary() {
    const Token* token = peek();
    if (!token) return fail(QueryParseError::kIncompleteQuery);
    switch (token->kind) {
      case Token::Kind::kWord:
      case Token::Kind::kPhrase: {
        ++pos_;
        if (++terms_ > kMaxSearchTerms) return fail(QueryParseError::kQueryTooComplex);
        auto node = std::make_unique<SearchExpr>();
        node->kind =
            token->kind == Token::Kind::kWord ? SearchExpr::Kind::kTerm : SearchExpr::Kind::kPhrase;
        node->text = token->text;
        return node;
      }
      case Token::Kind::kOpen: {
        ++pos_;
        if (++depth_ > kMaxSearchDepth) return fail(QueryParseError::kQueryTooComplex);
        if (peek() && peek()->kind == Token::Kind::kClose)
          return fail(QueryParseError::kEmptyGroup);
        Node inner = or_expression();
        if (!inner) return nullptr;
        if (!peek() || peek()->kind != Token::Kind::kClose) {
          return fail(QueryParseError::kUnbalancedParenthesis);
        }
        ++pos_;
        --depth_;
        return inner;
      }
      case Token::Kind::kClose:
        return fail(QueryParseError::kUnbalancedParenthesis);
      case Token::Kind::kAnd:
      case Token::Kind::kOr:
      case Token::Kind::kNot:
        break;
    }
    return fail(QueryParseError::kIncompleteQuery);
  }

  const std::vector<Token>& tokens_;
  size_t pos_ = 0;
  int depth_ = 0;
  int terms_ = 0;
  int nots_ = 0;
  std::optional<QueryParseError> error_;
};

}  // namespace

std::string_view query_parse_error_message(QueryParseError error) {
  switch (error) {
    case QueryParseError::kIncompleteQuery:
      return "Incomplete query";
    case QueryParseError::kUnbalancedParenthesis:
      return "Unbalanced parenthesis";
    case QueryParseError::kEmptyGroup:
      return "Empty group";
    case QueryParseError::kUnterminatedQuote:
      return "Unterminated quote";
    case QueryParseError::kQueryTooComplex:
      return "Query too complex";
  }
  return "Incomplete query";
}

SearchParse parse_search_query(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return QueryParseError::kUnterminatedQuote;
  if (tokens->empty()) return NoSearchTerms{};
  auto parsed = Parser(*tokens).parse();
  if (auto* error = std::get_if<QueryParseError>(&parsed)) return *error;
  return std::move(*std::get<Node>(parsed));
}

}  // namespace kendrivel::persistence
