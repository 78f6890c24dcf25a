#pragma once

#include <QObject>

#include <utility>

// How a store publishes one of its values: the field takes the new value and
// its change signal goes out only when the value really differs, so an
// observer redraws for a change and never for a write that changed nothing.
namespace StoreField {

template <typename Owner, typename T, typename Signal>
bool publish(Owner* owner, T& field, T value, Signal signal)
{
    if (field == value)
        return false;
    field = std::move(value);
    emit(owner->*signal)();
    return true;
}

} // namespace StoreField
