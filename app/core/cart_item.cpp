/*
 * Converts a cart line to and from JSON. Quantities and prices go out as Decimal text. On reading,
 * text_of takes strings as they are and renders any other value with dump, so a number stored as
 * 2.5 reaches Decimal::parse as "2.5".
 */
#include "app/core/cart_item.h"

namespace nimbra {

nlohmann::ordered_json to_json(const CartItem& item) {
    nlohmann::ordered_json j;
    // An empty id is written as null, so the key is present on every item.
    j["id"] = item.id ? nlohmann::ordered_json(*item.id) : nlohmann::ordered_json(nullptr);
    j["code"] = item.code;
    j["name"] = item.name;
    j["qty"] = item.qty.to_string();
    j["price"] = item.price.to_string();
    j["unit_type"] = item.unit_type;
    j["measurement_note"] = item.measurement_note;
    return j;
}

namespace {
std::string text_of(const nlohmann::json& j, const char* key) {
    // A missing key and null both give "", so a missing qty reaches Decimal::parse as empty text.
    if (!j.contains(key) || j.at(key).is_null()) return {};
    const auto& v = j.at(key);
    return v.is_string() ? v.get<std::string>() : v.dump();
}
}  // namespace

CartItem cart_item_from_json(const nlohmann::json& j) {
    CartItem item;
    if (j.contains("id") && !j.at("id").is_null()) {
        const auto& id = j.at("id");
        // The id may be an integer or its text. A non-integer number such as 1.5 leaves the item
        // without a product; std::stoll throws on text with no leading number.
        if (id.is_number_integer()) item.id = id.get<std::int64_t>();
        else if (id.is_string() && !id.get<std::string>().empty()) item.id = std::stoll(id.get<std::string>());
    }
    item.code = text_of(j, "code");
    item.name = text_of(j, "name");
    item.qty = Decimal::parse(text_of(j, "qty"));
    item.price = Decimal::parse(text_of(j, "price"));
    item.unit_type = text_of(j, "unit_type");
    // Mirrors unit_or_default, so a stored item always has a unit.
    if (item.unit_type.empty()) item.unit_type = "unit";
    item.measurement_note = text_of(j, "measurement_note");
    return item;
}

}  // namespace nimbra
