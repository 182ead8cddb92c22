#include "standard_streams.h"

void use_binary_standard_streams() {}
