#pragma once

// Marks what the Ledgra shared library exports; everything else in it stays hidden.
#define LEDGRA_EXPORT __attribute__((visibility("default")))
