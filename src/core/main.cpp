// qelta - the mail server's entry point.
int main() { return 0; }
