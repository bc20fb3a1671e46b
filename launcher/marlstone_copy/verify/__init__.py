"""--verify: a destination checked against its source and rename list,
copies compared block by block."""
