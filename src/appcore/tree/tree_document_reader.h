// Reading a stored tree document. decodeTreeDocument (todo_node.h) tries the
// streaming reader first and falls back to the map reader, so every input
// gives exactly the map reader's tree or error.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "tree/todo_node.h"

namespace tamlo {

// Reads the text straight into nodes, with no JSON value built in between.
// Gives nullptr for anything it cannot vouch for (bad JSON, a wrong type, a
// missing key, a repeated key, nesting past the bounds): the caller then
// reads the text with readTreeDocumentAsMap, which says what is wrong.
TodoNodePtr readTreeDocumentStreaming(std::string_view text);

// The same, over text handed over in pieces: pull(out, n) copies up to n of
// the next bytes into out and gives their count, 0 at the end. A large
// document then never has to be held whole.
TodoNodePtr readTreeDocumentStreaming(const std::function<size_t(char*, size_t)>& pull);

// Parses the whole text into a JSON value, then reads it with
// TodoNode::fromMap. Throws MapReadError.
TodoNodePtr readTreeDocumentAsMap(std::string_view text);

}  // namespace tamlo
