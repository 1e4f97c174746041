// The column list of each task table, in the order a row is sent: the one
// place that pairs a column name with its member. Reading, writing and
// fingerprinting a row all walk these lists.
#pragma once
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include "models/task_rows.h"

namespace tamlo::models::rows::columns {

// One column of a table: its wire name and the row member that holds it. Each list below is a
// tuple of these, so every entry keeps its own member type T and walking a list is resolved at
// compile time.
template <typename Row, typename T>
struct Column {
  // withColumn compares this with a wire key, and nameOf returns it for messages.
  std::string_view name;
  // A pointer to member, applied as row.*cell to reach this one column of any row of type Row.
  Cell<T> Row::*cell;
  // Who wrote a row (user_id, device_id) and when (updated_at) is no part
  // of what it holds.
  bool inFingerprint = true;
};

// Deduces Row and T from the member pointer, so each list entry names only its column and member.
// The flag is passed as false just for the entries that keep a column out of the fingerprint.
template <typename Row, typename T>
constexpr Column<Row, T> column(std::string_view name, Cell<T> Row::*cell, bool inFingerprint = true) {
  return {name, cell, inFingerprint};
}

// forEach visits the entries in the order of this tuple, the order a row is sent in, so moving an
// entry moves its column in every written row.
inline constexpr auto todo = std::tuple{
    column(col::id, &TodoRow::id),
    column(col::userId, &TodoRow::userId, false),
    column(col::deviceId, &TodoRow::deviceId, false),
    column(col::parentId, &TodoRow::parentId),
    column(col::sortOrder, &TodoRow::sortOrder),
    column(col::text, &TodoRow::text),
    column(col::isList, &TodoRow::isList),
    column(col::isDone, &TodoRow::isDone),
    column(col::isFavorite, &TodoRow::isFavorite),
    column(col::themeIndex, &TodoRow::themeIndex),
    column(col::customColorTop, &TodoRow::customColorTop),
    column(col::customColorBottom, &TodoRow::customColorBottom),
    column(col::details, &TodoRow::details),
    column(col::dueAt, &TodoRow::dueAt),
    column(col::globalOrder, &TodoRow::globalOrder),
    column(col::ownerTeamId, &TodoRow::ownerTeamId),
    column(col::ownerIsExplicit, &TodoRow::ownerIsExplicit),
    column(col::createdBy, &TodoRow::createdBy),
    column(col::assigneeId, &TodoRow::assigneeId),
    column(col::billable, &TodoRow::billable),
    column(col::recurrence, &TodoRow::recurrence),
    column(col::isDeleted, &TodoRow::isDeleted),
    column(col::updatedAt, &TodoRow::updatedAt, false),
};

inline constexpr auto trash = std::tuple{
    column(col::id, &TrashRow::id),
    column(col::userId, &TrashRow::userId, false),
    column(col::deviceId, &TrashRow::deviceId, false),
    column(col::parentId, &TrashRow::parentId),
    column(col::position, &TrashRow::position),
    column(col::nodeData, &TrashRow::nodeData),
    column(col::trashedAt, &TrashRow::trashedAt),
    column(col::isDeleted, &TrashRow::isDeleted),
    column(col::updatedAt, &TrashRow::updatedAt, false),
};

// Notes have no device_id column, and only user_id and updated_at stay out of the fingerprint.
inline constexpr auto note = std::tuple{
    column(col::id, &NoteRow::id),
    column(col::todoId, &NoteRow::todoId),
    column(col::userId, &NoteRow::userId, false),
    column(col::content, &NoteRow::content),
    column(col::sealedAt, &NoteRow::sealedAt),
    column(col::authorName, &NoteRow::authorName),
    column(col::authorId, &NoteRow::authorId),
    column(col::sortOrder, &NoteRow::sortOrder),
    column(col::ownerTeamId, &NoteRow::ownerTeamId),
    column(col::isPrivate, &NoteRow::isPrivate),
    column(col::isDeleted, &NoteRow::isDeleted),
    column(col::updatedAt, &NoteRow::updatedAt, false),
};

// In both template lists user_id keeps the default flag and so counts in the fingerprint, there is
// no device_id column, and only updated_at is left out.
inline constexpr auto templateNode = std::tuple{
    column(col::id, &TemplateRow::id),
    column(col::userId, &TemplateRow::userId),
    column(col::parentId, &TemplateRow::parentId),
    column(col::sortOrder, &TemplateRow::sortOrder),
    column(col::text, &TemplateRow::text),
    column(col::isList, &TemplateRow::isList),
    column(col::isDone, &TemplateRow::isDone),
    column(col::isFavorite, &TemplateRow::isFavorite),
    column(col::themeIndex, &TemplateRow::themeIndex),
    column(col::ownerTeamId, &TemplateRow::ownerTeamId),
    column(col::ownerIsExplicit, &TemplateRow::ownerIsExplicit),
    column(col::createdBy, &TemplateRow::createdBy),
    column(col::billable, &TemplateRow::billable),
    column(col::isDeleted, &TemplateRow::isDeleted),
    column(col::updatedAt, &TemplateRow::updatedAt, false),
};

// Like trash, but with deleted_at where trash has trashed_at, an owner_team_id column and no
// device_id.
inline constexpr auto templateTrash = std::tuple{
    column(col::id, &TemplateTrashRow::id),
    column(col::userId, &TemplateTrashRow::userId),
    column(col::parentId, &TemplateTrashRow::parentId),
    column(col::position, &TemplateTrashRow::position),
    column(col::nodeData, &TemplateTrashRow::nodeData),
    column(col::deletedAt, &TemplateTrashRow::deletedAt),
    column(col::ownerTeamId, &TemplateTrashRow::ownerTeamId),
    column(col::isDeleted, &TemplateTrashRow::isDeleted),
    column(col::updatedAt, &TemplateTrashRow::updatedAt, false),
};

// The primary template is declared but never defined, so forEach, withColumn, nameOf or kCount on
// a row type without a specialisation fails to compile.
template <typename Row>
struct ListOf;
template <>
struct ListOf<TodoRow> {
  static constexpr const auto& list = todo;
};
template <>
struct ListOf<TrashRow> {
  static constexpr const auto& list = trash;
};
template <>
struct ListOf<NoteRow> {
  static constexpr const auto& list = note;
};
template <>
struct ListOf<TemplateRow> {
  static constexpr const auto& list = templateNode;
};
template <>
struct ListOf<TemplateTrashRow> {
  static constexpr const auto& list = templateTrash;
};

template <typename Row>
inline constexpr size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(ListOf<Row>::list)>>;

// fn(column) for every column of Row, in the table's order.
template <typename Row, typename Fn>
constexpr void forEach(Fn&& fn) {
  // The comma fold calls fn once per column, each with that column's own type, so fn is normally a
  // generic lambda.
  std::apply([&](const auto&... c) { (fn(c), ...); }, ListOf<Row>::list);
}

// fn(column) for the column called name; false when Row has none.
template <typename Row, typename Fn>
bool withColumn(std::string_view name, Fn&& fn) {
  // The || fold stops at the first column whose name matches, and (fn(c), true) makes a match
  // count as true whatever fn returns. With no match fn is never called and the result is false.
  return std::apply([&](const auto&... c) { return ((c.name == name && (fn(c), true)) || ...); },
                    ListOf<Row>::list);
}

// The name of the column that holds member, for messages.
template <typename Row, typename T>
std::string_view nameOf(Cell<T> Row::*member) {
  // Stays empty when no column of Row holds member.
  std::string_view found;
  forEach<Row>([&](const auto& c) {
    // Only columns whose member has the same type as member can be compared with it; the if
    // constexpr drops the comparison for the rest, where it would not compile.
    if constexpr (std::is_same_v<decltype(c.cell), Cell<T> Row::*>) {
      if (c.cell == member) found = c.name;
    }
  });
  return found;
}

}  // namespace tamlo::models::rows::columns
