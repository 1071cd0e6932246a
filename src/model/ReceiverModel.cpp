// The receiver model.
