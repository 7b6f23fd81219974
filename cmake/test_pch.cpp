// Gives the shared precompiled headers of the test programs a target to be built in.
