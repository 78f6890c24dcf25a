/*
 * Builds the state object first, then takes the stores from it.
 */
#include "state/StateOwner.h"

#include "state/CorvaneViewModel.h"

#include <utility>

StateOwner::StateOwner(CorvaneEnvironment environment)
    : m_object(std::make_unique<CorvaneViewModel>(std::move(environment)))
    , m_stores(m_object->stores())
{
}

// Defined here, where unique_ptr sees the complete type it deletes.
StateOwner::~StateOwner() = default;
