// Offends: a folder without a level.
