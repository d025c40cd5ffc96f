// The route chart's magnifier: passes the quad through with its texture
// coordinates (the chart drawn at four times the base resolution).
#version 120
varying vec2 uv;
void main() {
  uv = gl_MultiTexCoord0.xy;
  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
