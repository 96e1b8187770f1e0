// Every library table, for tools that list them all: the documentation's
// check that each builtin, method and standard member is described. The
// list itself (`libraries`) is declared with the tables' types, where the
// checker reads it too.
#pragma once
#include "load/library.h"
