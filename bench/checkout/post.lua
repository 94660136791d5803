-- wrk: every request posts the order form, as a browser does after "Next".
wrk.method = "POST"
wrk.body = "AMT=12.50&CUR=CHF"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
