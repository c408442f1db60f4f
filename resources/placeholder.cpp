// placeholder until the compiled resources land
