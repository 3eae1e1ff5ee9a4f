#pragma once
// The filter expressions the filter dialog hands to the engine: a condition compares a
// field with a quoted value, and two conditions are joined by "and" or "or". The engine
// reads and evaluates them; this only writes them.
#include <QString>

namespace torvek::app {

// A value between apostrophes, an apostrophe inside it doubled as the expression language
// reads it: O'Brien becomes 'O''Brien'.
QString QuotedFilterValue(const QString& value);

// "[field] comparison 'value'", the value quoted.
QString FilterCondition(const QString& field, const QString& comparison, const QString& value);

enum class FilterJoin { And, Or };

// Both conditions joined; when one is empty, the other alone.
QString JoinFilterConditions(const QString& first, FilterJoin join, const QString& second);

}  // namespace torvek::app
