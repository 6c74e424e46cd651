// filled in by the canvas
