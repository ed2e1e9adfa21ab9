// The ignore patterns of a remote source as shell globs: each pattern must match a whole item
// name or one whole "/"-separated component of its path, letter case ignored. Star, question
// mark, double star, bracketed classes ("!" right after "[" negates) and comma-separated
// alternatives in braces; a backslash is an ordinary character.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "persistence/remote_delta.h"

namespace kendrivel::indexer {

// None for an empty list. Patterns that do not compile (an unclosed bracket or brace) are
// skipped; a list of only such patterns gives a set that ignores nothing.
std::unique_ptr<persistence::IgnoreGlobs> build_ignore_globs(
    const std::vector<std::string>& patterns);

}  // namespace kendrivel::indexer
