// Cancelled sales and returned lines in the stand-in, with the rules of the hosted
// migration: a sale is cancelled only through cancel_sale and stays cancelled; a return puts
// its stock back only through apply_sale_return, once.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "app/core/stock_units.h"
#include "cloud/devserver/rest.h"
#include "cloud/devserver/sqlite_db.h"

namespace nimbra::devserver {

// At payment: records each line's units (those of the caller's tracked products) and takes
// them out of stock, with their movements.
void take_sale_stock(Database& db, const SqlValue& sale, const Caller& caller);

enum class PlainWrite { Insert, Update, Delete };

// The guards of a client's plain write on sales, sale_items and sale_returns, before the row
// rules, as the migration's triggers: status only through the functions, a settled sale's
// amounts and lines fixed, a return tied to a line of its own sale. `id` is the stored row's
// (Update, Delete); `values` what the client sends. Throws ApiError.
void check_plain_write(Database& db, const std::string& table, PlainWrite kind, const SqlValue& id,
                       const std::map<std::string, SqlValue>& values, const Caller& caller);

// Adds the sales columns, widens the status and stock movement checks and creates
// sale_returns; idempotent, for new and existing data files.
void upgrade_schema_for_sale_changes(Database& db);

// The SET fragment for one column of a client update that the guards keep, or nothing for
// a plain "col = ?": cancelled sales keep status and cancellation details; applied returns
// keep what they returned.
std::optional<std::string> guarded_set_fragment(const std::string& table, const std::string& column);

// WITH CHECK of sale_returns: whether the row's sale (when named) is the caller's.
bool sale_return_row_allowed(Database& db, const std::map<std::string, SqlValue>& row, const Caller& caller);

// cancel_sale and apply_sale_return; nothing for any other name. Runs inside the caller's
// transaction; throws ApiError with the migration's codes and messages.
std::optional<std::string> call_sale_change_function(Database& db, const std::string& name,
                                                     std::map<std::string, SqlValue>& args, const Caller& caller);

}  // namespace nimbra::devserver
