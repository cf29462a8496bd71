// The test programs take their main() from GoogleTest; their tests come from the object libraries they link.
