// filled in by the run
