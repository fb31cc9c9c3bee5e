// libkestrin.so is kestrin_core linked whole; the export list is fixed by
// exports.map. Nothing runs at load or unload beyond the constructors and
// destructors of the process-wide objects.
