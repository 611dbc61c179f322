#pragma once

// Marks what the QMX2Keychain shared library exports; everything else in it stays hidden.
#define QMX2KEYCHAIN_EXPORT __attribute__((visibility("default")))
