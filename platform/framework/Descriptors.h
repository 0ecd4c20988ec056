#pragma once
// The descriptors a program of this project starts with.

// Closes every descriptor above standard error that the program was started with: one that
// a script or a tool left open to us (not close-on-exec) is nothing of ours, and would be
// handed on to every program we run, the database server of another account among them.
// Standard input, output and error are kept; one that is not open is opened on /dev/null,
// so that nothing opened later takes its number and is written to by mistake.  Called
// first thing in main, before anything (Qt included) opens a descriptor of its own.
void CloseInheritedDescriptors();

// Closes, in the child of a fork before exec, every descriptor above standard error but
// `keep` (-1: none).  Only async-signal-safe calls; `limit` is the number of descriptors
// to walk when the kernel cannot close a range (taken before the fork, see
// DescriptorLimit).
void CloseDescriptorsInChild(int keep, int limit);

// How many descriptor numbers the process may use (RLIMIT_NOFILE).
int DescriptorLimit();
