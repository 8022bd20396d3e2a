// The vandrel runtime: everything a module needs, in one include.
#pragma once

#include "classes.hpp"
#include "function.hpp"
#include "module.hpp"
#include "ops.hpp"
#include "paths.hpp"
#include "ref.hpp"
#include "statements.hpp"
