// Reading a stored tree document. decodeTreeDocument (todo_node.h) tries the
// streaming reader first and falls back to the map reader, so every input
// gives exactly the map reader's tree or error.
#pragma once

#include <string_view>

#include "tree/todo_node.h"

namespace tamlo {

// Reads the text straight into nodes, with no JSON value built in between.
// Gives nullptr for anything it cannot vouch for (bad JSON, a wrong type, a
// missing key, a repeated key, nesting past the bounds): the caller then
// reads the text with readTreeDocumentAsMap, which says what is wrong.
TodoNodePtr readTreeDocumentStreaming(std::string_view text);

// Parses the whole text into a JSON value, then reads it with
// TodoNode::fromMap. Throws MapReadError.
TodoNodePtr readTreeDocumentAsMap(std::string_view text);

}  // namespace tamlo
