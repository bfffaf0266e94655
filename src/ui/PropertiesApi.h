// PropertiesApi - the routes of the properties sheet: the lease, the
// settings pages, users, mappings, export and import.
//
// Every change runs on the lease's holder thread under ConfigLock and is
// refused (409) unless the caller's session holds the properties.
#pragma once

#include <functional>
#include <vector>

#include "ui/ConsoleApi.h"

namespace qelta {

std::vector<ApiRoute> PropertiesRoutes();

// Runs change under the caller's lease; false, with 409 answered (naming
// who holds the properties, if anyone), when the session holds none.
bool WithProperties(const ApiCall& call, ApiResponse& out, const std::function<void()>& change);

// The users' and mappings' routes (UsersApi.cpp), the lists' (ListsApi.cpp).
std::vector<ApiRoute> UserRoutes();
std::vector<ApiRoute> ListRoutes();

}  // namespace qelta
