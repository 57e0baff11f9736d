// Compiler intrinsics the system calls.
#pragma once

extern "C" {

// The processor identification instruction: EAX, EBX, ECX, EDX of the leaf
// into info[0..3]. When PARLANE_CPU_BRAND is set, the extended leaves
// 0x80000002 to 0x80000004 answer that text (up to 48 bytes, zero-filled)
// as the brand string instead of the processor's own.
void __cpuid(int info[4], int function_id);

}  // extern "C"
