// SPDX-License-Identifier: MIT
// Offends: a folder without a level.
