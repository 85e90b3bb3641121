// Placeholder until the shell units land.
