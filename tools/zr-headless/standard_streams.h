#pragma once

// zr-headless's standard streams carry JSON lines byte for byte.

// Makes standard input and output pass bytes unchanged: no line-end translation, and no
// byte that ends the input early. A no-op where streams are bytes already.
void use_binary_standard_streams();
