// A file laid out against the project's .clang-format: the layout check must refuse it.
int   Sum(int a,int b){return a+b;}
