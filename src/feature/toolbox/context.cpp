#include "feature/toolbox/context.hpp"
