#pragma once

// Moved to tests/support so every test folder can await a task.
#include "support/AwaitTask.h"
