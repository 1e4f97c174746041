// The check every server function's signed-in caller passes first, asked of
// the database under the caller's claims (internal.function_gate).
#pragma once

#include "functions_registry.h"
#include "pg_pool.h"

namespace tamlo::server {

FunctionGate makeFunctionGate(PgPool& pool);

// The answer for a refusal code of internal.function_gate.
GateRefusal gateRefusal(const std::string& code);

}  // namespace tamlo::server
