#include "platform/framework/Database.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace {

// Names match as the server folds bare names: ASCII letters without regard to case.
bool SameName(const String& a, const String& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<unsigned char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<unsigned char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

template <class T> String Decimal(T value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return String(buffer, result.ptr);
}

// The shortest text that reads back as the same double, so nothing is lost on the way.
String DoubleText(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return String(buffer, result.ptr);
}

} // namespace

void DatabaseRecord::Set(const String& name, Kind kind, String value) {
    for (Entry& entry : entries_) {
        if (SameName(entry.name, name)) {
            entry.kind = kind;
            entry.value = std::move(value);
            return;
        }
    }
    // A row is built anew for every record of a bulk load; room for a typical row at once
    // spares it the moves of growing one column at a time.
    if (entries_.empty())
        entries_.reserve(kTypicalColumns);
    entries_.push_back(Entry{name, kind, std::move(value)});
}

void DatabaseRecord::SetColumn(const String& name, const String& value) {
    Set(name, Kind::Text, value);
}

void DatabaseRecord::SetIntegerColumn(const String& name, Int32 value) {
    Set(name, Kind::Integer, Decimal(value));
}

void DatabaseRecord::SetInt64Column(const String& name, Int64 value) {
    Set(name, Kind::Int64, Decimal(value));
}

void DatabaseRecord::SetLargeObjectColumn(const String& name, String bytes) {
    Set(name, Kind::LargeObject, std::move(bytes));
}

void DatabaseRecord::SetDoubleColumn(const String& name, double value) {
    Set(name, Kind::Double, DoubleText(value));
}

void DatabaseRecord::SetBooleanColumn(const String& name, Boolean value) {
    Set(name, Kind::Boolean, value ? "true" : "false");
}

String DatabaseRecord::Column(const String& name) const {
    for (const Entry& entry : entries_) {
        if (SameName(entry.name, name)) {
            return entry.value;
        }
    }
    return String();
}

Boolean DatabaseRecord::HasColumn(const String& name) const {
    for (const Entry& entry : entries_) {
        if (SameName(entry.name, name)) {
            return True;
        }
    }
    return False;
}

DatabaseField::DatabaseField(String name, Variant value)
    : name_(std::move(name)), value_(std::move(value)) {}

String DatabaseField::StringValue() const {
    return value_.StringValue();
}

RecordSet::~RecordSet() = default;

Database::~Database() = default;

void Database::ClearError() {
    errorCode_ = 0;
    errorMessage_.clear();
}

void Database::SetError(Int32 code, const String& message) {
    errorCode_ = code;
    errorMessage_ = message;
}
