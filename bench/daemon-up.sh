#!/bin/sh
# The program's `vemlo` during the benchmarks: bench/run has the fake daemon listening before the
# program starts, so `vemlo daemon start` has nothing to do, as with a daemon already running.
exit 0
