#pragma once

#include "state/CorvaneEnvironment.h"
#include "state/StateStores.h"

#include <memory>

class CorvaneViewModel;

// The state object as the window keeps it: made from the environment, it
// hands out the stores the pages are built with, so that no page depends on
// the object that owns and wires them. Tests and tools that drive the state
// as a whole reach the object itself.
class StateOwner final {
public:
    explicit StateOwner(CorvaneEnvironment environment);
    ~StateOwner();
    StateOwner(const StateOwner&) = delete;
    StateOwner& operator=(const StateOwner&) = delete;

    CorvaneViewModel& object() const { return *m_object; }
    const StateStores& stores() const { return m_stores; }

private:
    std::unique_ptr<CorvaneViewModel> m_object;
    const StateStores m_stores;
};
