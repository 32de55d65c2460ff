/*
 * Keeps the factory in a function-local static, built on first use, so it can be set even during
 * static initialisation.
 */
#include "control/RunEnd.h"

namespace {
RunEnd::Factory &factory()
{
    static RunEnd::Factory f;
    return f;
}
} // namespace

void RunEnd::set_factory(Factory make) { factory() = std::move(make); }

std::unique_ptr<RunEnd> RunEnd::make() { return factory() ? factory()() : nullptr; }
