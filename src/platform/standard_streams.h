#pragma once

// Standard input and output for programs that speak a byte protocol over them.

namespace zr::platform {

// Makes standard input and output pass bytes unchanged: no line-end translation, and no
// byte that ends the input early. Nothing to do where streams are bytes already.
void use_binary_standard_streams();

} // namespace zr::platform
