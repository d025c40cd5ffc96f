// The route chart's magnifier: passes the full-view quad through. The quad
// spans the view's unit square with the chart's texture laid on it
// coordinate for coordinate, so the texture coordinate is the position;
// taking it from "verts" (attribute 0, which glVertex feeds too) works
// however the quad's texture coordinates are handed over.
#version 120
attribute vec4 verts;
varying vec2 uv;
void main() {
  uv = verts.xy;
  gl_Position = gl_ModelViewProjectionMatrix * verts;
}
